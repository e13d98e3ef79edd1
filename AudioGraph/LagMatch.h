#pragma once

#include <cmath>
#include <cstdlib>

namespace AudioGraph {

struct LagMatch {
    int lag = 0;
    double correlation = 0; // normalised, less a small cost of the lag's size
};

// The lag within +-search at which y(i + lag) agrees best with x(i) over i in [0, n): of lags
// about as good (a tone matches every period), the nearest. Coarse steps, then the neighbours.
template <typename X, typename Y> LagMatch bestLag(int n, int search, const X &x, const Y &y)
{
    double xx = 0;
    for (int i = 0; i < n; ++i)
        xx += double(x(i)) * x(i);
    auto score = [&](int lag) {
        double xy = 0, yy = 0;
        for (int i = 0; i < n; ++i) {
            const double v = y(i + lag);
            xy += x(i) * v;
            yy += v * v;
        }
        return xx > 1e-12 && yy > 1e-12 ? xy / std::sqrt(xx * yy) - 0.01 * std::abs(lag) / search : 0.0;
    };
    LagMatch best{0, score(0)};
    for (int lag = -search; lag <= search; lag += 3)
        if (const double s = score(lag); s > best.correlation + 1e-9)
            best = {lag, s};
    const int coarse = best.lag;
    for (int lag = coarse - 2; lag <= coarse + 2; ++lag)
        if (lag != coarse)
            if (const double s = score(lag); s > best.correlation + 1e-9)
                best = {lag, s};
    return best;
}

// Whether y sounds with x over frames [from, from + n) of both channels: about as loud (y's energy
// at least `level` of x's) and in phase, alike in value and in slope (the correlation of the two,
// and of their frame-to-frame steps, at least `correlation`). Over a window short against a low
// tone's period, values alone agree for phases up to half a period apart, which cancel in a fade.
inline bool agreeInPhase(const float *const *x, const float *const *y, int from, int n, double level,
                         double correlation)
{
    double xy = 0, xx = 0, yy = 0, sxy = 0, sxx = 0, syy = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < from + n; ++i) {
            xy += double(x[c][i]) * y[c][i];
            xx += double(x[c][i]) * x[c][i];
            yy += double(y[c][i]) * y[c][i];
            if (i > from) {
                const double sx = double(x[c][i]) - x[c][i - 1], sy = double(y[c][i]) - y[c][i - 1];
                sxy += sx * sy;
                sxx += sx * sx;
                syy += sy * sy;
            }
        }
    if (xx <= 1e-12)
        return true;
    if (yy < level * xx || xy < correlation * std::sqrt(xx * yy))
        return false;
    return sxx <= 1e-18 * xx || sxy >= correlation * std::sqrt(sxx * syy);
}

} // namespace AudioGraph
