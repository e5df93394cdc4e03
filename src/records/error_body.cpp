/*
 * Packs an ErrorBody into a JSON object; its three keys are set unconditionally, extra even when
 * null.
 */
#include "records/error_body.h"

namespace orvik::records {

json::Value write_error_body(const ErrorBody& body) {
    json::Object o;
    o.insert_or_assign("code", json::Value(body.code));
    o.insert_or_assign("message", json::Value(body.message));
    o.insert_or_assign("extra", body.extra);
    return json::Value(std::move(o));
}

}  // namespace orvik::records
