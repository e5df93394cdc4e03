#include "speech-model/models/codec.h"

namespace orvik::speech {

std::uint64_t sampling_stride(double, double) { throw Error("audio codec: not built"); }
AudioCodec build_codec(SEANetEncoder, SEANetDecoder, ProjectedTransformer, ProjectedTransformer, double, double,
                       std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, const std::string&,
                       const WeightScope&) {
    throw Error("audio codec: not built");
}
Tensor codec_decode_step(const AudioCodec&, const Tensor&, StreamingState&, std::uint64_t) {
    throw Error("audio codec: not built");
}
std::size_t BlockStream::advance_by(std::size_t n) { return n; }
DecodedAudioStream::DecodedAudioStream(AudioCodec codec, std::unique_ptr<LatentBlockIterator> latents)
    : codec_(std::move(codec)), latents_(std::move(latents)) {}
std::optional<StreamItem> DecodedAudioStream::next() { throw Error("audio codec: not built"); }
std::unique_ptr<DecodedAudioStream> make_decoded_audio_stream(const AudioCodec& codec,
                                                              std::unique_ptr<LatentBlockIterator> latents) {
    return std::make_unique<DecodedAudioStream>(codec, std::move(latents));
}

}  // namespace orvik::speech
