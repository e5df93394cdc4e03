#include "speech-model/tts_model/generation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "speech-model/models/errors.h"
#include "speech-model/tensor/ops.h"
#include "speech-model/tensor/product_helper.h"
#include "speech-model/text/pause.h"

namespace orvik::speech {

namespace {

void stop_if_cancelled(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw Error(kGenerationCancelledText);
}

// A stream that yields one error, for a chunk that could not be started.
class FailedChunk : public LatentBlockIterator {
public:
    explicit FailedChunk(Error error) : error_(std::move(error)) {}
    std::optional<StreamItem> next() override {
        if (!error_) return std::nullopt;
        StreamItem item = std::move(*error_);
        error_.reset();
        return item;
    }

private:
    std::optional<Error> error_;
};

// One chunk's generation: the voice and the text already fed through the flow
// transformer, then frames step by step until the end of speech (plus a few
// frames) or the chunk's frame limit.
class ChunkLatents : public LatentBlockIterator {
public:
    ChunkLatents(const SpeechModel& model, const std::atomic<bool>* cancel) : model_(model), cancel_(cancel) {}

    void start(std::string_view chunk_text, const VoiceState& voice) {
        state_ = voice.modules;
        const std::string prepared = prepare_text(chunk_text);
        const std::vector<std::uint32_t> ids = tokenize_text(model_.text_conditioner, prepared);
        const Tensor text = embed_tokens(model_.text_conditioner, ids);
        limits_ = chunk_limits(prepared, chunk_text);
        // The text and one position a frame, at most: the caches grow once.
        reserve_transformer_positions(model_.flow_lm.transformer, state_, text.dim(1) + limits_.max_frames);
        // The output is dropped: the state now holds the voice and the text.
        if (text.dim(1) > 0) streaming_transformer_forward(model_.flow_lm.transformer, text, state_);
        previous_latent_ = model_.flow_lm.bos_emb.reshape({1, 1, model_.flow_lm.latent_dim});
        step_text_ = Tensor::zeros({1, 0, model_.flow_lm.d_model});
        time_conditions_ =
            build_time_conditions(model_.flow_lm.flow_net, static_cast<std::int64_t>(model_.flow_decode_steps));
        emb_mean_ = model_.flow_lm.emb_mean.reshape({1, model_.flow_lm.latent_dim});
    }

    std::optional<StreamItem> next() override {
        if (block_index_ >= limits_.max_blocks) return std::nullopt;
        const std::int64_t begin = kFramesPerBlock * block_index_;
        const std::int64_t end = std::min(begin + kFramesPerBlock, limits_.max_frames);
        ++block_index_;
        std::vector<Tensor> frames;
        try {
            for (std::int64_t i = begin; i < end && !done_; ++i) frames.push_back(step(i));
            if (frames.empty()) return std::nullopt;
            return StreamItem(cat(frames, 2));
        } catch (const Error& e) {
            return StreamItem(e);
        } catch (const std::exception& e) {
            return StreamItem(Error(e.what()));
        }
    }

private:
    // The frame of step i, [1, 512, 1].
    Tensor step(std::int64_t i) {
        stop_if_cancelled(cancel_);
        const FlowLM& flow = model_.flow_lm;
        FlowStep s = flow_lm_step(flow, previous_latent_, step_text_, state_, time_conditions_, model_.temperature,
                                  model_.eos_threshold);
        Tensor latent = add(scale_last(s.latent, flow.emb_std), emb_mean_);  // [1, L]
        Tensor frame = model_.codec.quantizer.forward(latent.unsqueeze(1).transpose(1, 2).contiguous());
        if (!eos_step_ && s.end_of_speech) eos_step_ = i;
        if (eos_step_ && i >= *eos_step_ + limits_.frames_after_eos) done_ = true;
        previous_latent_ = s.latent.unsqueeze(1);
        return frame;
    }

    const SpeechModel& model_;
    const std::atomic<bool>* cancel_;
    StreamingState state_;
    ChunkLimits limits_;
    Tensor previous_latent_;
    Tensor step_text_;
    Tensor time_conditions_;
    Tensor emb_mean_;
    std::optional<std::int64_t> eos_step_;
    bool done_ = false;
    std::int64_t block_index_ = 0;
};

// What the generating thread sends: a segment start (no block) or a block.
struct DecoderMessage {
    bool segment_start = false;
    Tensor block;
};

// Unbounded, first in first out; a send fails once the receiver is gone.
// While the receiver waits for a message it serves the sender's matrix
// products through `helper` (when given).
class DecoderChannel {
public:
    explicit DecoderChannel(ProductHelper* helper = nullptr) : helper_(helper) {}

    bool send(DecoderMessage message) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return false;
            queue_.push_back(std::move(message));
            ready_.notify_one();
        }
        if (helper_) helper_->notify();
        return true;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            ready_.notify_one();
        }
        if (helper_) helper_->notify();
    }
    // The next message; none once the channel is closed and empty.
    std::optional<DecoderMessage> receive() {
        if (helper_) helper_->help_until([this] {
            std::lock_guard lock(mutex_);
            return !queue_.empty() || closed_;
        });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return std::nullopt;
        DecoderMessage message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }
    void drop_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }

private:
    ProductHelper* helper_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<DecoderMessage> queue_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

// Set once the decoder thread has decoded its first block or ended, however
// it ended: the generating thread helps with that block until then.
class FirstBlockDecoded {
public:
    explicit FirstBlockDecoded(ProductHelper& decoding) : decoding_(decoding) {}
    void set() {
        if (done_.exchange(true)) return;
        decoding_.notify();
    }
    bool is_set() const { return done_.load(); }
    ProductHelper& decoding() { return decoding_; }
    // The generating thread's side: serves the decoder's products until set.
    void help() {
        decoding_.help_until([this] { return is_set(); });
    }

private:
    ProductHelper& decoding_;
    std::atomic<bool> done_{false};
};

// The decoder thread's body: segments start afresh, blocks are decoded in
// order. A decoding error ends it at once.
std::vector<Tensor> run_audio_decoder(const AudioCodec& codec, DecoderChannel& channel, const GenerationOptions& options,
                                      FirstBlockDecoded* first_decoded = nullptr) {
    StreamingState state;
    std::uint64_t frames = 0;
    std::vector<Tensor> audio;
    while (std::optional<DecoderMessage> message = channel.receive()) {
        if (message->segment_start) {
            state.clear();
            frames = 0;
            continue;
        }
        stop_if_cancelled(options.cancel);
        const std::int64_t n = message->block.dim(2);
        if (first_decoded && !first_decoded->is_set()) {
            // Only the first block is shared: the later ones are decoded
            // while the generating thread makes frames, and sharing their
            // work would only cost the hand-overs. Sharing also the blocks
            // the generating thread is ahead of, or the last ones after its
            // last frame, measured slower on two cores, with 16-bit weights
            // (rtf 0.167 and 0.166 against 0.154) and with 32-bit ones.
            const ScopedProductHelper shared_decoding(first_decoded->decoding());
            audio.push_back(codec_decode_step(codec, message->block, state, frames));
        } else {
            audio.push_back(codec_decode_step(codec, message->block, state, frames));
        }
        frames += static_cast<std::uint64_t>(n);
        if (first_decoded) first_decoded->set();
        if (options.on_audio_block) options.on_audio_block(audio.back());
    }
    return audio;
}

Tensor join_audio(const std::vector<Tensor>& blocks) { return cat(blocks, 2).squeeze(0); }

std::vector<std::string> text_chunks(const SpeechModel& model, std::string_view text) {
    return split_text_chunks(text, [&model](std::string_view chunk) {
        return tokenize_text(model.text_conditioner, chunk).size();
    });
}

Tensor generate_threaded(const SpeechModel& model, std::string_view text, const VoiceState& voice,
                         const GenerationOptions& options) {
    // The decoder thread computes a share of the flow model's products
    // whenever it has no block to decode (before the first block, above all);
    // the generating thread computes a share of the first block's decoding,
    // the last step before the first audio, and then goes on with the frames.
    ProductHelper helper;
    DecoderChannel channel(&helper);
    ProductHelper decoding;
    FirstBlockDecoded first_decoded(decoding);
    struct Outcome {
        std::vector<Tensor> audio;
        std::optional<Error> error;
        bool abnormal = false;
    } decoded;
    std::thread decoder;
    try {
        decoder = std::thread([&] {
            try {
                decoded.audio = run_audio_decoder(model.codec, channel, options, &first_decoded);
            } catch (const Error& e) {
                decoded.error = e;
            } catch (...) {
                decoded.abnormal = true;
            }
            channel.drop_receiver();
            first_decoded.set();
        });
    } catch (const std::system_error& e) {
        throw Error(fmt::format("The audio decoder could not be started: {}", e.what()));
    }
    // The decoder is waited for on every way out, also when generating fails.
    struct Join {
        DecoderChannel& channel;
        std::thread& thread;
        ~Join() {
            channel.close();
            if (thread.joinable()) thread.join();
        }
    };

    std::optional<Error> generation_error;
    {
        Join join{channel, decoder};
        ScopedProductHelper shared_products(helper);
        try {
            for (const std::string& chunk : text_chunks(model, text)) {
                if (!channel.send(DecoderMessage{true, Tensor()})) break;
                std::unique_ptr<LatentBlockIterator> blocks = start_chunk_generation(model, chunk, voice, options.cancel);
                bool stop = false;
                while (std::optional<StreamItem> item = blocks->next()) {
                    if (auto* error = std::get_if<Error>(&*item)) {
                        generation_error = *error;
                        stop = true;
                        break;
                    }
                    if (!channel.send(DecoderMessage{false, std::get<Tensor>(std::move(*item))})) {
                        stop = true;
                        break;
                    }
                    if (options.help_first_decode && !first_decoded.is_set()) first_decoded.help();
                }
                if (stop) break;
            }
        } catch (const Error& e) {
            generation_error = e;
        } catch (const std::exception& e) {
            generation_error = Error(e.what());
        }
    }
    if (decoded.abnormal) throw audio_decoder_stopped_error();
    if (decoded.error) throw *decoded.error;
    if (generation_error) throw *generation_error;
    if (decoded.audio.empty()) throw Error(std::string(kNoAudioGeneratedText));
    return join_audio(decoded.audio);
}

Tensor generate_serial(const SpeechModel& model, std::string_view text, const VoiceState& voice,
                       const GenerationOptions& options) {
    std::vector<Tensor> audio;
    for (const std::string& chunk : text_chunks(model, text)) {
        std::unique_ptr<DecodedAudioStream> stream =
            make_decoded_audio_stream(model.codec, start_chunk_generation(model, chunk, voice, options.cancel));
        while (std::optional<StreamItem> item = stream->next()) {
            if (auto* error = std::get_if<Error>(&*item)) throw *error;
            stop_if_cancelled(options.cancel);
            audio.push_back(std::get<Tensor>(std::move(*item)));
            if (options.on_audio_block) options.on_audio_block(audio.back());
        }
    }
    return join_audio(audio);
}

}  // namespace

bool serial_generation_requested() {
    const char* value = std::getenv("WV_SERIAL");
    return value && is_valid_utf8(value);
}

std::size_t count_words(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::size_t words = 0;
    bool in_word = false;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

ChunkLimits chunk_limits(std::string_view prepared_text, std::string_view chunk_text) {
    ChunkLimits limits;
    limits.max_frames = 13 * (static_cast<std::int64_t>(count_words(prepared_text)) + 2);
    limits.max_blocks = (limits.max_frames + kFramesPerBlock - 1) / kFramesPerBlock;
    limits.frames_after_eos = count_words(chunk_text) < 5 ? 5 : 3;
    return limits;
}

std::unique_ptr<LatentBlockIterator> start_chunk_generation(const SpeechModel& model, std::string_view chunk_text,
                                                            const VoiceState& voice, const std::atomic<bool>* cancel) {
    try {
        auto chunk = std::make_unique<ChunkLatents>(model, cancel);
        chunk->start(chunk_text, voice);
        return chunk;
    } catch (const Error& e) {
        return std::make_unique<FailedChunk>(e);
    } catch (const std::exception& e) {
        return std::make_unique<FailedChunk>(Error(e.what()));
    }
}

namespace {

// A chunk's start and first step on `state` with placeholder text, at
// temperature 0 (no noise is drawn); failures are dropped.
void rehearse_flow(const SpeechModel& model, StreamingState state, std::int64_t text_positions) {
    try {
        const FlowLM& flow = model.flow_lm;
        streaming_transformer_forward(flow.transformer, Tensor::zeros({1, text_positions, flow.d_model}), state);
        flow_lm_step(flow, flow.bos_emb.reshape({1, 1, flow.latent_dim}), Tensor::zeros({1, 0, flow.d_model}), state,
                     build_time_conditions(flow.flow_net, static_cast<std::int64_t>(model.flow_decode_steps)), 0.0f,
                     model.eos_threshold);
    } catch (...) {
        // The second thread waits for this half to end, however it ends.
    }
}

// Positions of a sentence: the products take the shapes of a real chunk's
// text, and a voice's caches grow as a chunk's text makes them grow.
constexpr std::int64_t kRehearsedTextPositions = 64;

}  // namespace

void rehearse_generation(const SpeechModel& model) {
    // As in a generation, the second thread serves the flow model's products
    // until its block arrives, then decodes it with the calling thread's help.
    ProductHelper helper;
    ProductHelper decoding;
    FirstBlockDecoded decoded(decoding);
    std::atomic<bool> flow_done{false};
    std::thread decoder;
    try {
        decoder = std::thread([&] {
            helper.help_until([&] { return flow_done.load(); });
            try {
                ScopedProductHelper shared_decoding(decoding);
                StreamingState state;
                const std::int64_t channels = model.codec.quantizer.weight.dim(0);
                codec_decode_step(model.codec, Tensor::zeros({1, channels, kFramesPerBlock}), state, 0);
            } catch (...) {
                // Nothing may escape the thread.
            }
            decoded.set();
        });
    } catch (const std::system_error&) {
        // No second thread: the calling thread's half still helps.
    }
    {
        std::optional<ScopedProductHelper> shared;
        if (decoder.joinable()) shared.emplace(helper);
        rehearse_flow(model, StreamingState(), kRehearsedTextPositions);
    }
    flow_done = true;
    helper.notify();
    if (decoder.joinable()) {
        decoded.help();
        decoder.join();
    }
}

void rehearse_voice(const SpeechModel& model, const VoiceState& voice) {
    rehearse_flow(model, voice.modules, kRehearsedTextPositions);
}

Tensor generate_speech(const SpeechModel& model, std::string_view text, const VoiceState& voice,
                       const GenerationOptions& options) {
    const bool serial = options.serial ? *options.serial : serial_generation_requested();
    try {
        return serial ? generate_serial(model, text, voice, options) : generate_threaded(model, text, voice, options);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        // Out of memory and the like: an error of this call, not a broken engine.
        throw Error(e.what());
    }
}

}  // namespace orvik::speech
