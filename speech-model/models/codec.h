#pragma once
// The neural audio codec: latent frames (12.5 a second, quantizer-projected
// to 512 channels) in, 24000 Hz mono audio out, block by block with the
// streaming state carried from block to block. A latent frame stands for
// 1920 samples: the upsampling stride 16 times the SEANet decoder's 120.
//
// Weights under "codec": the SEANet encoder and decoder, the two projected
// transformers (built beforehand by the loader), the quantizer
// "quantizer.output_proj.weight" [512, 32, 1], the optional downsampler
// "downsample.conv.conv.weight" [512, 512, 2·stride] and, when the frame
// rates differ, the upsampler "upsample.convtr.convtr.weight" [512, 1, 2·stride].
//
// A codec is only read after assembly; copies are cheap and share the weight
// tensors (one per chunk's stream and one for the decoder thread). A
// streaming state and a decoded-audio stream belong to one thread at a time.
// Failures throw orvik::Error (the tensor library's text, unchanged).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "speech-model/models/seanet.h"
#include "speech-model/models/transformer.h"

namespace orvik::speech {

struct AudioCodec {
    SEANetEncoder encoder;  // built and kept, not run by decoding
    SEANetDecoder decoder;
    ProjectedTransformer encoder_transformer;
    ProjectedTransformer decoder_transformer;
    PointwiseProjection quantizer;            // dimension → output_dimension
    std::optional<StreamConv1d> downsample;   // state key "codec.downsample.conv"
    std::optional<StreamConvTranspose1d> upsample;  // state key "codec.upsample.convtr"
    double frame_rate = 0;          // latent frames a second (12.5)
    double encoder_frame_rate = 0;  // SEANet frames a second (200)
    std::uint64_t sample_rate = 0;  // 24000
    std::uint64_t channels = 0;     // 1
    std::uint64_t dimension = 0;    // latent width (32)
};

// encoder_frame_rate / frame_rate in double, truncated: a negative or
// undefined quotient gives 0, one too large gives the largest value.
// sampling_stride(200.0, 12.5) == 16.
std::uint64_t sampling_stride(double encoder_frame_rate, double frame_rate);

// Assembles the codec; `scope` is positioned at `name` ("codec"). Order: the
// quantizer (its error ends the assembly); when the frame rates differ (NaN
// counts as different) the downsampler (any failure leaves the codec without
// one) and the upsampler (its error ends the assembly). A decoder transformer
// without an output projection is refused ("the codec's decoder transformer
// has no output").
AudioCodec build_codec(SEANetEncoder encoder, SEANetDecoder decoder, ProjectedTransformer encoder_transformer,
                       ProjectedTransformer decoder_transformer, double frame_rate, double encoder_frame_rate,
                       std::uint64_t sample_rate, std::uint64_t channels, std::uint64_t quantizer_dimension,
                       std::uint64_t quantizer_output_dimension, const std::string& name, const WeightScope& scope);

// One latent block [1, 512, F] to its audio [1, 1, 1920·F]: the upsampler
// (when built), the decoder transformer's first output, the SEANet decoder
// with frames_before (latent frames decoded earlier in this segment; 0 for a
// segment's first block). `state` is read and updated in place; after an
// error it keeps whatever the modules had written.
Tensor codec_decode_step(const AudioCodec& codec, const Tensor& latent_block, StreamingState& state,
                         std::uint64_t frames_before);

// One item of a block stream: a block, or an error that does not end the
// stream (the consumer decides whether to go on).
using StreamItem = std::variant<Tensor, Error>;

// A pull stream of blocks. The generation loop's per-chunk latent-block
// stream (`LatentBlockIterator`) implements it; DecodedAudioStream wraps one.
class BlockStream {
public:
    virtual ~BlockStream() = default;
    // The next item, or none at the end of the stream.
    virtual std::optional<StreamItem> next() = 0;
    // Produces up to n items in full (with every effect on streaming
    // state) and drops them; returns how many could not be produced because
    // the stream ended first (0 when all n were).
    std::size_t advance_by(std::size_t n);
};

using LatentBlockIterator = BlockStream;

// One text chunk's audio: each step pulls the next latent block, decodes it
// with the stream's own codec copy, state and frame count, and hands out the
// audio block. An error item of the latents is handed on; a block of rank
// below 3 or a failed decode gives an error item (frames_decoded is not
// advanced then).
class DecodedAudioStream : public BlockStream {
public:
    DecodedAudioStream(AudioCodec codec, std::unique_ptr<LatentBlockIterator> latents);
    std::optional<StreamItem> next() override;

    std::uint64_t frames_decoded() const { return frames_decoded_; }
    const StreamingState& state() const { return state_; }

private:
    AudioCodec codec_;
    StreamingState state_;
    std::uint64_t frames_decoded_ = 0;
    std::unique_ptr<LatentBlockIterator> latents_;
};

// A chunk's stream from a copy of the model's codec, an empty state and 0.
std::unique_ptr<DecodedAudioStream> make_decoded_audio_stream(const AudioCodec& codec,
                                                              std::unique_ptr<LatentBlockIterator> latents);

}  // namespace orvik::speech
