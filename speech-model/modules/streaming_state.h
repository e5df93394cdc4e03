#pragma once
// The model's step-by-step memory: a map from a module's state key (dotted,
// as "flow_lm.transformer.layers.0.self_attn" or "codec.decoder.model.0") to
// that module's entries, a map from entry name to value. Attention modules
// keep "k_buf", "v_buf" (tensors), "pos" (unsigned 32-bit), "l" and "head"
// (signed 64-bit); convolutions keep "previous" and transposed convolutions
// "partial". A module creates its entry on first use; emptying the map makes
// every module start afresh. One map is used by one thread at a time.
//
// Copying a state copies the tensors as views: copies share buffers. Modules
// that write in place only do so into buffers they allocated themselves or
// that have spare capacity, so a primed state (a voice) may be copied freely
// as long as its buffers have no spare capacity.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "speech-model/tensor/tensor.h"

namespace orvik::speech {

using StateValue = std::variant<Tensor, std::int64_t, std::uint32_t>;
using ModuleState = std::map<std::string, StateValue, std::less<>>;
using StreamingState = std::map<std::string, ModuleState, std::less<>>;

}  // namespace orvik::speech
