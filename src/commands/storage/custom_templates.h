#pragma once
// The author's custom page templates: one JSON document for the whole
// library, "custom_templates.json" in the library root. Only the front end
// knows its shape.
#include "json/value.h"

namespace orvik::storage {

// Null when the file is missing or does not hold one JSON value (a damaged
// file reads like a missing one; the next write keeps it beside the new file
// as "custom_templates.json.damaged-<ms>").
// Throws orvik::Error: the library root's text, or the system's text when
// the file is there but cannot be read.
json::Value read_custom_templates();

// Writes the value pretty through the atomic writer.
void write_custom_templates(const json::Value& document);

}  // namespace orvik::storage
