/*
 * Assembles the codec from networks built beforehand and turns latent blocks into audio one pull
 * at a time. A block runs through the optional upsampler, the decoder transformer and the SEANet
 * decoder, and one StreamingState passed to all three carries their memory, so the blocks of a
 * stream must be decoded in order with the same state. DecodedAudioStream owns that state and the
 * frame count, and turns a failed decode into an item, which leaves the consumer to choose whether
 * to pull again.
 */
#include "speech-model/models/codec.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace orvik::speech {

std::uint64_t sampling_stride(double encoder_frame_rate, double frame_rate) {
    const double q = encoder_frame_rate / frame_rate;
    // These cases must be caught before the cast, because converting a double outside the target
    // type's range is undefined. Fractions are dropped: 200 / 150 gives 1, and 200 / 400 gives 0,
    // which build_codec refuses as a stride.
    if (std::isnan(q) || q <= 0) return 0;
    // The bound is 2 to the 64th, which a double holds exactly; the largest 64-bit integer would
    // itself round up to it, hence the test with >=.
    if (q >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(q);
}

AudioCodec build_codec(SEANetEncoder encoder, SEANetDecoder decoder, ProjectedTransformer encoder_transformer,
                       ProjectedTransformer decoder_transformer, double frame_rate, double encoder_frame_rate,
                       std::uint64_t sample_rate, std::uint64_t channels, std::uint64_t quantizer_dimension,
                       std::uint64_t quantizer_output_dimension, const std::string& name, const WeightScope& scope) {
    if (decoder_transformer.output_projs.empty()) throw Error("the codec's decoder transformer has no output");
    // At this limit the casts to a signed type below cannot change a value, and a product of two
    // such widths still fits 64 bits.
    constexpr auto kMaxWidth = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (quantizer_dimension > kMaxWidth || quantizer_output_dimension > kMaxWidth)
        throw Error("the codec's quantizer widths are too large");
    const auto dim = static_cast<std::int64_t>(quantizer_dimension);
    const auto out_dim = static_cast<std::int64_t>(quantizer_output_dimension);

    AudioCodec codec;
    codec.quantizer = build_pointwise_projection(dim, out_dim, scope.child("quantizer"));
    // The negated equality lets a NaN rate enter this branch, where its stride of 0 is then
    // refused; with != the result would be the same, but a test for equality first would let no
    // upsampler be built.
    if (!(frame_rate == encoder_frame_rate)) {
        const std::uint64_t stride = sampling_stride(encoder_frame_rate, frame_rate);
        const bool usable = stride > 0 && stride <= kMaxWidth;
        if (usable) {
            // Only this build may fail quietly, because codec_decode_step does not use the
            // downsampler. The upsampler is built outside the try, so its failure reaches the
            // caller.
            try {
                codec.downsample = build_frame_downsampler(static_cast<std::int64_t>(stride), out_dim,
                                                           name + ".downsample", scope.child("downsample"));
            } catch (const std::exception&) {
                // A weights file of the decoding side only: the codec has no downsampler.
                codec.downsample.reset();
            }
        }
        if (!usable)
            throw Error(fmt::format("the codec's frame rates {} and {} give no usable resampling stride",
                                    encoder_frame_rate, frame_rate));
        codec.upsample = build_frame_upsampler(static_cast<std::int64_t>(stride), out_dim, name + ".upsample",
                                               scope.child("upsample"));
    }
    codec.encoder = std::move(encoder);
    codec.decoder = std::move(decoder);
    codec.encoder_transformer = std::move(encoder_transformer);
    codec.decoder_transformer = std::move(decoder_transformer);
    codec.frame_rate = frame_rate;
    codec.encoder_frame_rate = encoder_frame_rate;
    codec.sample_rate = sample_rate;
    codec.channels = channels;
    codec.dimension = quantizer_dimension;
    return codec;
}

Tensor codec_decode_step(const AudioCodec& codec, const Tensor& latent_block, StreamingState& state,
                         std::uint64_t frames_before) {
    Tensor x = latent_block;
    // The quantizer is not applied here, so the block must already have the quantizer's output
    // width.
    if (codec.upsample) x = streaming_conv_transpose1d_forward(*codec.upsample, x, state);
    std::vector<Tensor> outputs = projected_transformer_forward(codec.decoder_transformer, x, state);
    if (outputs.empty()) throw Error("the codec's decoder transformer has no output");
    return seanet_forward(codec.decoder, outputs.front(), state, frames_before);
}

std::size_t BlockStream::advance_by(std::size_t n) {
    // An error item counts as produced; only an empty result ends the loop. With n = 5 and a
    // stream that ends after 3 items, i is 3 and the result is 2.
    for (std::size_t i = 0; i < n; ++i)
        if (!next()) return n - i;
    return 0;
}

DecodedAudioStream::DecodedAudioStream(AudioCodec codec, std::unique_ptr<LatentBlockIterator> latents)
    : codec_(std::move(codec)), latents_(std::move(latents)) {}

std::optional<StreamItem> DecodedAudioStream::next() {
    if (!latents_) return std::nullopt;
    std::optional<StreamItem> item = latents_->next();
    if (!item) return std::nullopt;
    if (std::holds_alternative<Error>(*item)) return item;
    const Tensor& block = std::get<Tensor>(*item);
    // Checked before decoding, so a malformed block leaves the streaming state untouched and
    // dim(2) below is valid.
    if (block.rank() < 3)
        return StreamItem(Error(fmt::format("a latent block {} has fewer than three dimensions",
                                            shape_text(block.shape()))));
    try {
        Tensor audio = codec_decode_step(codec_, block, state_, frames_decoded_);
        // The decoder gets the count from before the current block: blocks of 3 and then 2 frames
        // are decoded with 0 and 3.
        frames_decoded_ += static_cast<std::uint64_t>(block.dim(2));
        return StreamItem(std::move(audio));
    } catch (const Error& e) {
        return StreamItem(e);
    } catch (const std::exception& e) {
        // Other standard exceptions are reduced to their text, because Error is the only failure
        // type a StreamItem can hold.
        return StreamItem(Error(e.what()));
    }
}

std::unique_ptr<DecodedAudioStream> make_decoded_audio_stream(const AudioCodec& codec,
                                                              std::unique_ptr<LatentBlockIterator> latents) {
    return std::make_unique<DecodedAudioStream>(codec, std::move(latents));
}

}  // namespace orvik::speech
