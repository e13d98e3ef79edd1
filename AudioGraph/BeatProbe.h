#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace AudioGraph {

// A short burst, as a beat is heard: where a stretcher puts beats is measured on a train of these.
inline float probeBurst(int64_t j)
{
    return j >= 0 && j < 200 ? float(0.8 * std::sin(double(j) * 0.5) * std::exp(-double(j) / 60.0)) : 0.0f;
}

// Where a burst's 1 ms energy first reaches half its peak, within `radius` frames of `near`.
inline int64_t onsetNear(const float *audio, int64_t size, int64_t near, int64_t radius)
{
    constexpr int width = 44;
    const int64_t from = std::max<int64_t>(near - radius, 0);
    const int64_t to = std::min<int64_t>(near + radius, size - width);
    std::vector<double> energy;
    for (int64_t k = from; k < to; ++k) {
        double e = 0;
        for (int j = 0; j < width; ++j)
            e += double(audio[k + j]) * audio[k + j];
        energy.push_back(e);
    }
    if (energy.empty())
        return near;
    const double top = *std::max_element(energy.begin(), energy.end());
    size_t k = 0;
    while (k < energy.size() && energy[k] < 0.5 * top)
        ++k;
    return from + int64_t(k) + width / 2;
}

} // namespace AudioGraph
