/*
 * Assembles a text conditioner, a flow language model, an audio codec and a speaker projection
 * from one Config and one weight file. build_model_parts opens the file first, makes a root scope
 * over it and passes config and scope to the builders, which pick their weights by child name.
 * Inner networks are built first and then moved into the model that owns them. The language model
 * and the speaker projection take sizes from the codec's quantizer, so the parts fit together only
 * when they come from the same Config.
 */
#pragma once
// Every module of a generated model, built the way the loader builds them,
// for the flow language model and codec tests.
#include <filesystem>
#include <memory>
#include <optional>

#include "speech-model/conditioners/text.h"
#include "speech-model/config/config.h"
#include "speech-model/models/codec.h"
#include "speech-model/models/flow_lm.h"

namespace orvik::speech::test {

struct ModelParts {
    // Declared first and so destroyed last, after the models and tensors built from it.
    std::shared_ptr<const WeightFile> file;
    FlowLM flow_lm;
    AudioCodec codec;
    // Optional so that a ModelParts can be created empty and the conditioner emplaced once the
    // weight file is open.
    std::optional<TextConditioner> conditioner;
    Tensor speaker_proj;
};

// Turns unsigned config sizes into the signed ones the builders take; a value above 2^63 − 1 would
// come out negative.
inline std::int64_t i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

inline FlowLM build_parts_flow_lm(const Config& c, const WeightScope& root) {
    const auto& t = c.flow_lm.transformer;
    const auto max_period = static_cast<float>(t.max_period);
    // The codec's quantizer dimension is the latent width here, passed to the flow net twice and
    // again to the whole model.
    const std::int64_t latent = i64(c.codec.quantizer.dimension);
    FlowNet net = build_flow_net(root.child("flow_lm.flow_net"), latent, i64(c.flow_lm.flow.dim), latent,
                                 i64(t.d_model), i64(c.flow_lm.flow.depth), 2, max_period);
    TransformerStack stack =
        build_transformer_stack(i64(t.d_model), i64(t.num_heads), i64(t.num_layers), false,
                                i64(t.d_model * t.hidden_scale), std::nullopt, max_period, "flow_lm.transformer",
                                root.child("flow_lm.transformer"));
    return build_flow_lm(std::move(net), std::move(stack), latent, i64(t.d_model), root.child("flow_lm"));
}

inline ProjectedTransformer build_parts_projected(const CodecTransformerConfig& t, const std::string& name,
                                                  const WeightScope& root) {
    std::vector<std::int64_t> outs;
    // Converted one by one because i64 takes a single value; the order of the config is kept.
    for (auto d : t.output_dimensions) outs.push_back(i64(d));
    // The same string names the module and selects its weights, so the two cannot drift apart.
    return build_projected_transformer(i64(t.input_dimension), outs, i64(t.d_model), i64(t.num_heads),
                                       i64(t.num_layers), static_cast<float>(t.layer_scale), i64(t.context),
                                       static_cast<float>(t.max_period), i64(t.dim_feedforward), name,
                                       root.child(name));
}

inline AudioCodec build_parts_codec(const Config& c, const WeightScope& root) {
    // One SEANet config serves encoder and decoder, as one transformer config serves both
    // transformers below; only the names, and so the weights, differ.
    const SEANetConfig seanet = seanet_config(c.codec.seanet);
    SEANetEncoder encoder = build_seanet_encoder(seanet, "codec.encoder", root.child("codec.encoder"));
    SEANetDecoder decoder = build_seanet_decoder(seanet, "codec.decoder", root.child("codec.decoder"));
    ProjectedTransformer enc = build_parts_projected(c.codec.transformer, "codec.encoder_transformer", root);
    ProjectedTransformer dec = build_parts_projected(c.codec.transformer, "codec.decoder_transformer", root);
    return build_codec(std::move(encoder), std::move(decoder), std::move(enc), std::move(dec), c.codec.frame_rate,
                       encoder_frame_rate(c.codec), c.codec.sample_rate, c.codec.channels,
                       c.codec.quantizer.dimension, c.codec.quantizer.output_dimension, "codec",
                       root.child("codec"));
}

inline ModelParts build_model_parts(const Config& c, const std::filesystem::path& weights,
                                    const std::filesystem::path& tokenizer) {
    ModelParts p;
    // Must come before the scope, which is built from this pointer and which the builders below
    // read through.
    p.file = WeightFile::open(weights);
    const WeightScope root(p.file, "");
    p.conditioner.emplace(build_text_conditioner(tokenizer, i64(c.flow_lm.lookup_table.n_bins),
                                           i64(c.flow_lm.lookup_table.dim), root.child("flow_lm.conditioner")));
    p.flow_lm = build_parts_flow_lm(c, root);
    p.codec = build_parts_codec(c, root);
    p.speaker_proj =
        root.tensor("flow_lm.speaker_proj_weight", {i64(c.flow_lm.transformer.d_model), i64(c.codec.quantizer.output_dimension)});
    return p;
}

}  // namespace orvik::speech::test
