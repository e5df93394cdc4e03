#pragma once
// The texts the speech model composes itself around a failure. Each helper
// returns the orvik::Error to throw: a fixed prefix followed directly by the
// underlying failure's own text (only that text survives), or a fixed text.
//
//   throw tokenizer_load_error("No such file or directory (os error 2)");
//   // what(): "Failed to load tokenizer from file: No such file or directory (os error 2)"
#include <string_view>

#include "base/error.h"

namespace orvik::speech {

inline constexpr std::string_view kReadModelFilePrefix = "Failed to read model file: ";
inline constexpr std::string_view kCreateUnigramPrefix = "Failed to create unigram model: ";
inline constexpr std::string_view kLoadTokenizerPrefix = "Failed to load tokenizer from file: ";
inline constexpr std::string_view kEncodeTextPrefix = "Failed to encode text: ";
inline constexpr std::string_view kDownloadsRefusedPrefix = "Downloads are not supported; use a local file path: ";
inline constexpr std::string_view kAudioDecoderStoppedText = "The audio decoder stopped unexpectedly";
inline constexpr std::string_view kNoAudioGeneratedText = "No audio generated";
inline constexpr std::string_view kWeightsPathMissingText = "weights_path not specified in config";

// A ".model" tokenizer file that cannot be read (the file system's text).
Error model_file_read_error(std::string_view cause);
// SentencePiece pieces that do not make a unigram model.
Error unigram_model_error(std::string_view cause);
// A tokenizer JSON file (any path not ending in ".model") that cannot be loaded.
Error tokenizer_load_error(std::string_view cause);
// Tokenising a chunk of text for generation failed.
Error encode_text_error(std::string_view cause);
// A weights or tokenizer path beginning with "hf://".
Error download_refused_error(std::string_view path_text);
// The decoder thread ended without its audio or an error; what it carried is dropped.
Error audio_decoder_stopped_error();

}  // namespace orvik::speech
