#include "speech-model/models/flow_lm.h"

namespace orvik::speech {

FlowLM build_flow_lm(FlowNet, TransformerStack, std::int64_t, std::int64_t, const WeightScope&) {
    throw Error("flow language model: not built");
}
FlowStep flow_lm_step(const FlowLM&, const Tensor&, const Tensor&, StreamingState&, const Tensor&, float, float) {
    throw Error("flow language model: not built");
}
Tensor sample_flow_noise(std::int64_t, std::int64_t, float, std::optional<float>) {
    throw Error("flow language model: not built");
}
void seed_flow_noise(std::uint64_t) {}

}  // namespace orvik::speech
