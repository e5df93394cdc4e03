#pragma once
// What the series tests ask of set_book_series.
#include "records/series.h"

namespace orvik::testing {

// A request to make the book number 1 of the series "saga", sharing the
// kinds the links name.
inline records::SeriesRequest saga_request(records::SeriesLinks links) {
    records::SeriesRequest request;
    request.series_id = "saga";
    request.number = 1;
    request.links = links;
    return request;
}

}  // namespace orvik::testing
