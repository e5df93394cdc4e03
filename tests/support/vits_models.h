#pragma once
// Generated voice models for the fast voice tests and benchmarks
// (tests/support/make_vits_models.py, run with the system's python3-onnx).
#include <filesystem>
#include <string>

namespace orvik::testing {

// Writes the models of make_vits_models.py into `folder`; fails the test
// when the generator fails.
void make_vits_models(const std::filesystem::path& folder);

// The samples the ramp models give: ids[j]*k/8 + bias at j*frame+k.
inline float ramp_bias(float noise_scale, float length_scale, float noise_w, long long n, long long sid = 0,
                       bool with_sid = false) {
    double bias = noise_scale + 2.0 * length_scale + 4.0 * noise_w + n / 16.0;
    if (with_sid) bias += sid / 4.0;
    return static_cast<float>(bias);
}

}  // namespace orvik::testing
