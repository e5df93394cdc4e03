/*
 * Turns the paths of a weights file and a tokenizer file, plus a few generation settings, into a
 * finished SpeechModel. Both load functions fill the paths into a configuration text, parse it and
 * hand it to build_model_from_config. That opens the weights once, builds the text conditioner,
 * lets build_model_modules fill in the rest, stores the settings and rehearses a generation. The
 * scopes given to the builders share that one mapping and differ in their name prefix.
 * load_voice_state needs a finished model, since it rehearses the voice with it.
 */
#include "speech-model/tts_model/model.h"

#include <limits>

#include <fmt/format.h>

#include "speech-model/models/errors.h"
#include "speech-model/tts_model/generation.h"

namespace orvik::speech {

namespace {

// A configured size as the modules' signed size; a value no tensor could
// have is refused by name.
std::int64_t size_of(std::uint64_t value, const char* key) {
    // The limit is 2147483647: that value passes, 2147483648 throws. Staying within 32 bits also
    // means that the product of two accepted sizes fits in the signed 64-bit result, which the
    // hidden width in build_model_modules relies on.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error(fmt::format("the configured {} of {} is too large", key, value));
    return static_cast<std::int64_t>(value);
}

// One key stands for the whole list, so an error names the list and the offending value but not
// its position. An empty list gives an empty result.
std::vector<std::int64_t> sizes_of(const std::vector<std::uint64_t>& values, const char* key) {
    std::vector<std::int64_t> out;
    out.reserve(values.size());
    for (std::uint64_t v : values) out.push_back(size_of(v, key));
    return out;
}

}  // namespace

SpeechModel load_speech_model(const std::filesystem::path& weights_path, const std::filesystem::path& tokenizer_path,
                              float temperature, std::size_t flow_decode_steps, float eos_threshold) {
    const Config config = parse_config_yaml(fill_config_paths(weights_path, tokenizer_path));
    return build_model_from_config(config, temperature, flow_decode_steps, eos_threshold, std::nullopt);
}

SpeechModel load_speech_model(std::string_view config_template, const std::filesystem::path& weights_path,
                              const std::filesystem::path& tokenizer_path, float temperature,
                              std::size_t flow_decode_steps, float eos_threshold) {
    const Config config = parse_config_yaml(fill_config_paths(config_template, weights_path, tokenizer_path));
    return build_model_from_config(config, temperature, flow_decode_steps, eos_threshold, std::nullopt);
}

SpeechModel build_model_from_config(const Config& config, float temperature, std::size_t flow_decode_steps,
                                    float eos_threshold, std::optional<float> noise_clamp) {
    // The path is optional in the parsed configuration, so this check has to come before the
    // dereferences below.
    if (!config.weights_path) throw Error(std::string(kWeightsPathMissingText));
    require_local_path(*config.weights_path);
    const std::shared_ptr<const WeightFile> weights = WeightFile::open(std::filesystem::path(*config.weights_path));
    const LookupTableConfig& table = config.flow_lm.lookup_table;
    // The tokenizer path is checked only after the weights were opened, so when both are bad the
    // caller sees the error of the weights.
    require_local_path(table.tokenizer_path);

    // Built before the model: a throw from inside the model's aggregate
    // initialisation would unwind its members with GCC's faulty clean-up.
    TextConditioner conditioner =
        build_text_conditioner(std::filesystem::path(table.tokenizer_path), size_of(table.n_bins, "n_bins"),
                               size_of(table.dim, "lookup table dim"), WeightScope(weights, "flow_lm.conditioner"));
    // text_conditioner is the one member declared without a default, so it is given here; the
    // others start from their defaults and are filled in below.
    SpeechModel model{.text_conditioner = std::move(conditioner)};
    build_model_modules(model, config, weights);
    // The clamp is kept in two places, and this one must follow build_model_modules: that call
    // assigns model.flow_lm as a whole and would overwrite a clamp set earlier.
    model.flow_lm.noise_clamp = noise_clamp;
    model.noise_clamp = noise_clamp;
    model.flow_decode_steps = flow_decode_steps;
    model.temperature = temperature;
    model.eos_threshold = eos_threshold;
    // Comes last because the rehearsal is handed the complete model, with its modules and settings
    // in place.
    rehearse_generation(model);
    return model;
}

// Assigns the model's members as they get ready, so an exception halfway leaves the model partly
// filled. build_model_from_config passes a local model, which is then discarded.
void build_model_modules(SpeechModel& model, const Config& config, const std::shared_ptr<const WeightFile>& weights) {
    const FlowLMConfig& flow = config.flow_lm;
    const CodecConfig& codec = config.codec;
    const std::int64_t latent = size_of(codec.quantizer.dimension, "quantizer dimension");
    const std::int64_t projected = size_of(codec.quantizer.output_dimension, "quantizer output_dimension");
    const std::int64_t d_model = size_of(flow.transformer.d_model, "d_model");
    const float flow_period = static_cast<float>(flow.transformer.max_period);
    // With a d_model of 1024 and a scale of 4 this gives 4096.
    const std::int64_t hidden = d_model * size_of(flow.transformer.hidden_scale, "hidden_scale");

    FlowNet net = build_flow_net(WeightScope(weights, "flow_lm.flow_net"), latent, size_of(flow.flow.dim, "flow dim"),
                                 latent, d_model, size_of(flow.flow.depth, "flow depth"), 2, flow_period);
    TransformerStack stack = build_transformer_stack(
        d_model, size_of(flow.transformer.num_heads, "num_heads"), size_of(flow.transformer.num_layers, "num_layers"),
        false, hidden, std::nullopt, flow_period, "flow_lm.transformer", WeightScope(weights, "flow_lm.transformer"));
    model.flow_lm = build_flow_lm(std::move(net), std::move(stack), latent, d_model, WeightScope(weights, "flow_lm"));

    // Encoder and decoder are built from the same SEANet settings; only the name and the weight
    // prefix differ.
    const SEANetConfig seanet = seanet_config(codec.seanet);
    SEANetEncoder encoder = build_seanet_encoder(seanet, "codec.encoder", WeightScope(weights, "codec.encoder"));
    SEANetDecoder decoder = build_seanet_decoder(seanet, "codec.decoder", WeightScope(weights, "codec.decoder"));
    const CodecTransformerConfig& t = codec.transformer;
    // Both codec transformers share one configuration. The name serves twice, as the module's name
    // and as the prefix under which its weights are looked up.
    auto projected_transformer = [&](const char* name) {
        return build_projected_transformer(
            size_of(t.input_dimension, "input_dimension"), sizes_of(t.output_dimensions, "output_dimensions"),
            size_of(t.d_model, "codec d_model"), size_of(t.num_heads, "codec num_heads"),
            size_of(t.num_layers, "codec num_layers"), static_cast<float>(t.layer_scale), size_of(t.context, "context"),
            static_cast<float>(t.max_period), size_of(t.dim_feedforward, "dim_feedforward"), name,
            WeightScope(weights, name));
    };
    ProjectedTransformer encoder_transformer = projected_transformer("codec.encoder_transformer");
    ProjectedTransformer decoder_transformer = projected_transformer("codec.decoder_transformer");
    // The quantizer sizes are passed as configured; computing latent and projected above has
    // already refused values that are too large.
    model.codec = build_codec(std::move(encoder), std::move(decoder), std::move(encoder_transformer),
                              std::move(decoder_transformer), codec.frame_rate, encoder_frame_rate(codec),
                              codec.sample_rate, codec.channels, codec.quantizer.dimension,
                              codec.quantizer.output_dimension, "codec", WeightScope(weights, "codec"));

    // The speaker projection is stored either against the projected latent
    // width or against the latent width itself.
    try {
        model.speaker_proj_weight = weights->stored("flow_lm.speaker_proj_weight", {d_model, projected});
    } catch (const Error&) {
        // The first attempt may fail for any Error, a missing tensor included, so the text that
        // reaches the caller is that of this second attempt. With widths 512 and 32, a tensor of
        // [1024, 100] is reported as expected [1024, 32].
        model.speaker_proj_weight = weights->stored("flow_lm.speaker_proj_weight", {d_model, latent});
    }
    model.sample_rate = codec.sample_rate;
    model.d_model = d_model;
    model.latent_dim = latent;
}

VoiceState load_voice_state(const SpeechModel& model, const std::filesystem::path& path) {
    VoiceState voice = read_voice_state(path);
    // The caller gets the voice only if both the read and the rehearsal succeed; an exception from
    // either passes straight through.
    rehearse_voice(model, voice);
    return voice;
}

}  // namespace orvik::speech
