#include "batch_lines.h"

#include "base/error.h"
#include "json/reader.h"

namespace orvik::invoke_tool {

// Reads a batch line as json::parse would (the same errors at the same
// places), taking only the place of "args" in it, so that the arguments are
// read from the line itself.
BatchLine read_batch_line(std::string_view line) {
    json::Reader reader(line, true);
    if (reader.peek() != '{') {
        reader.check_value();
        reader.finish();
        throw Error("a request is a JSON object");
    }
    BatchLine read;
    reader.enter();
    std::string_view key;
    for (bool first = true; reader.next_key(first, key); first = false) {
        std::optional<json::Value>* slot = key == "cmd"          ? &read.cmd
                                           : key == "bodyFile"   ? &read.body_file
                                           : key == "headers"    ? &read.headers
                                           : key == "answerFile" ? &read.answer_file
                                                                 : nullptr;
        const bool is_args = key == "args";
        reader.colon();
        if (is_args) {
            read.args = dispatch::Payload::read_args(reader);
        } else if (slot != nullptr) {
            *slot = reader.value();
        } else {
            reader.check_value();
        }
    }
    reader.leave();
    reader.finish();
    return read;
}

}  // namespace orvik::invoke_tool
