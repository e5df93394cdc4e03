/*
 * Composes the speech model's errors from the fixed texts and the caller's cause; the helpers
 * return the Error, so nothing is thrown until the caller throws it.
 */
#include "speech-model/models/errors.h"

#include <string>

namespace orvik::speech {

namespace {

// No separator is added between the two parts, so each prefix constant must end in its own colon
// and space.
Error prefixed(std::string_view prefix, std::string_view cause) {
    std::string text(prefix);
    text += cause;
    return Error(text);
}

}  // namespace

Error model_file_read_error(std::string_view cause) { return prefixed(kReadModelFilePrefix, cause); }
Error unigram_model_error(std::string_view cause) { return prefixed(kCreateUnigramPrefix, cause); }
Error tokenizer_load_error(std::string_view cause) { return prefixed(kLoadTokenizerPrefix, cause); }
Error encode_text_error(std::string_view cause) { return prefixed(kEncodeTextPrefix, cause); }
Error download_refused_error(std::string_view path_text) { return prefixed(kDownloadsRefusedPrefix, path_text); }
Error audio_decoder_stopped_error() { return Error(std::string(kAudioDecoderStoppedText)); }

}  // namespace orvik::speech
