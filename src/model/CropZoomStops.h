#pragma once

#include <vector>

namespace stillory {

// The canvas zoom ladder: quarter-octave stops from 10 % to 1000 %.
struct CropZoomStops {
    static constexpr double minimum = 0.1;
    static constexpr double maximum = 10;
    static const std::vector<double>& values();
    static double next(double value, bool increasing);
};

} // namespace stillory
