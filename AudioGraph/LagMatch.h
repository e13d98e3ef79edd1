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

} // namespace AudioGraph
