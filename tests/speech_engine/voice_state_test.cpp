// Voice files: caches become attention entries in the form the streaming
// attention keeps, and damaged or oversized files are refused with a text.
#include <gtest/gtest.h>

#include "speech-model/tts_model/voice_state.h"
#include "speech-model/weights/safetensors.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::speech {
namespace {

using orvik::testing::error_of;
using orvik::testing::TempDir;

// Values that name their position: v = 1000·i0 + 100·i2 + 10·i3 + i4 (i1 is 0).
Tensor numbered(const Shape& shape) {
    // The loops below leave out axis 1, so the running index matches the flat row-major position
    // only while that axis has length 1; a longer axis would leave the tail of the buffer at zero.
    std::vector<float> values(static_cast<std::size_t>(shape_numel(shape)));
    std::size_t at = 0;
    for (std::int64_t a = 0; a < shape[0]; ++a)
        for (std::int64_t p = 0; p < shape[2]; ++p)
            for (std::int64_t h = 0; h < shape[3]; ++h)
                for (std::int64_t d = 0; d < shape[4]; ++d) values[at++] = static_cast<float>(1000 * a + 100 * p + 10 * h + d);
    return Tensor::from_values(shape, values);
}

// Each test gets its own directory, but write() uses one fixed file name, so a test that writes
// twice must read the first file before writing the second.
class VoiceStateTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path write(const std::vector<std::pair<std::string, Tensor>>& tensors) {
        const auto path = dir.path() / "voice.safetensors";
        write_safetensors(path, tensors);
        return path;
    }
};

TEST_F(VoiceStateTest, CacheBecomesAttentionEntryWithSwappedAxes) {
    // Axis 0 holds keys then values, axis 2 the 3 positions, axis 3 the 4 heads. The two other
    // tensors do not end in "/cache" and must leave no module behind.
    const auto path = write({{"transformer.layers.0.self_attn/cache", numbered({2, 1, 3, 4, 2})},
                             {"transformer.layers.0.self_attn/other", Tensor::zeros({1})},
                             {"unrelated", Tensor::zeros({2})}});
    const VoiceState voice = read_voice_state(path);
    ASSERT_EQ(voice.modules.size(), 1u);
    // The module key is "flow_lm." followed by the tensor name up to "/cache".
    const ModuleState& entry = voice.modules.at("flow_lm.transformer.layers.0.self_attn");
    const Tensor& k = std::get<Tensor>(entry.at("k_buf"));
    const Tensor& v = std::get<Tensor>(entry.at("v_buf"));
    EXPECT_EQ(k.shape(), (Shape{1, 4, 3, 2}));
    EXPECT_TRUE(k.is_contiguous());
    // Heads now come before positions: index {0, 2, 1, 1} is head 2, position 1, so the file value
    // is 100 + 20 + 1 = 121. In the values, head 3 at position 2 gives 1000 + 200 + 30 = 1230.
    EXPECT_EQ(k.at({0, 2, 1, 1}), 100 * 1 + 10 * 2 + 1);
    EXPECT_EQ(v.at({0, 3, 2, 0}), 1000 + 100 * 2 + 10 * 3);
    // The entry is a variant, and std::get throws on another alternative, so these lines fix the
    // integer types as well as the numbers.
    EXPECT_EQ(std::get<std::uint32_t>(entry.at("pos")), 3u);
    EXPECT_EQ(std::get<std::int64_t>(entry.at("l")), 3);
    EXPECT_EQ(std::get<std::int64_t>(entry.at("head")), 0);
}

TEST_F(VoiceStateTest, FullSizeShapeAndBareCacheName) {
    // With nothing before "/cache" the key is the bare prefix, including its dot.
    const auto path = write({{"/cache", Tensor::zeros({2, 1, 125, 16, 64})}});
    const VoiceState voice = read_voice_state(path);
    ASSERT_EQ(voice.modules.count("flow_lm."), 1u);
    const ModuleState& entry = voice.modules.at("flow_lm.");
    EXPECT_EQ(std::get<Tensor>(entry.at("k_buf")).shape(), (Shape{1, 16, 125, 64}));
    EXPECT_EQ(std::get<Tensor>(entry.at("v_buf")).shape(), (Shape{1, 16, 125, 64}));
    EXPECT_EQ(std::get<std::uint32_t>(entry.at("pos")), 125u);
}

TEST_F(VoiceStateTest, CopiesAreIndependentMaps) {
    const auto path = write({{"a/cache", Tensor::zeros({2, 1, 2, 1, 1})}});
    const VoiceState voice = read_voice_state(path);
    VoiceState copy = voice;
    // Both an inner entry and the outer map are changed in the copy, since sharing at either level
    // would show in the original.
    copy.modules["flow_lm.a"]["pos"] = std::uint32_t{9};
    copy.modules["flow_lm.b"] = {};
    EXPECT_EQ(std::get<std::uint32_t>(voice.modules.at("flow_lm.a").at("pos")), 2u);
    EXPECT_EQ(voice.modules.size(), 1u);
}

TEST_F(VoiceStateTest, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Tensor>> tensors;
        std::string text_begins;
    };
    // "a/cachex" has a longer ending and "cache" lacks the slash, so neither counts as a cache and
    // the text starts with the file's path. With keys only, axis 0 has length 1 and taking the
    // values at 1..2 fails.
    const std::vector<Case> cases = {
        {"no cache", {{"a/cachex", Tensor::zeros({2, 1, 1, 1, 1})}, {"cache", Tensor::zeros({1})}}, "/"},
        {"two dimensions", {{"a/cache", Tensor::zeros({2, 3})}}, "dim: dimension 2 out of range"},
        {"three dimensions", {{"a/cache", Tensor::zeros({2, 1, 3})}}, "transpose"},
        {"keys only", {{"a/cache", Tensor::zeros({1, 1, 3, 1, 1})}}, "narrow: range 1..2"},
    };
    for (const auto& c : cases) {
        const auto path = write(c.tensors);
        const std::string text = error_of([&] { read_voice_state(path); });
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(text.rfind(c.text_begins, 0), 0u) << c.what << ": " << text;
    }
    const auto path = write({{"a/cachex", Tensor::zeros({1})}});
    EXPECT_EQ(error_of([&] { read_voice_state(path); }), path.string() + " holds no attention cache");
}

TEST_F(VoiceStateTest, UnreadableAndForeignFiles) {
    EXPECT_EQ(error_of([&] { read_voice_state(dir.path() / "missing.safetensors"); }),
              "No such file or directory (os error 2)");
    orvik::testing::write_text(dir.path() / "text.safetensors", "hello, this is not a weights file");
    EXPECT_EQ(error_of([&] { read_voice_state(dir.path() / "text.safetensors"); }).rfind("invalid safetensors", 0), 0u);
}

TEST_F(VoiceStateTest, TooManyCachesAreRefused) {
    std::vector<std::pair<std::string, Tensor>> tensors;
    // The bound is inclusive, so the file holds one cache more than the limit.
    for (std::size_t i = 0; i <= kMaxVoiceCaches; ++i)
        tensors.emplace_back("m" + std::to_string(i) + "/cache", Tensor::zeros({2, 1, 1, 1, 1}));
    const auto path = write(tensors);
    EXPECT_NE(error_of([&] { read_voice_state(path); }).find("more than 256 attention caches"), std::string::npos);
}

}  // namespace
}  // namespace orvik::speech
