#pragma once
// The names of value kinds (records/kind_name.h), as the dispatcher's
// descriptors and answers name them for the command reference.
#include "base/kind_traits.h"
#include "records/kind_name.h"

namespace orvik::dispatch {

using rec::integer_kind_name;
using rec::kind_name;

// Which kind of type T is, for the argument readers and the answer writers
// as well.
namespace detail {
using kinds::is_optional;
using kinds::is_text_map;
using kinds::is_vector;
using kinds::Record;
}  // namespace detail

}  // namespace orvik::dispatch
