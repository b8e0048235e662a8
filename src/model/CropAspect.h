#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/CropMargins.h"

namespace stillory {

// An output size in whole pixels.
struct CropDimensions {
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const CropDimensions&) const = default;
};

// The width-to-height ratio the crop is held to, or none (free). Terms are kept reduced, so
// 2.39:1 is 239:100 and equal ratios compare equal.
//
// Rounding rule for every size this produces: one side (the one that limits, or the one the
// user set) is rounded down to the pixel step; the other is the multiple of the step nearest
// to the exact ratio, a tie going to the smaller, so that the pair never grows past what was
// asked. 1080 high at 16:9 is exactly 1920 x 1080; 6 high at 3:2 is 8 x 6 (9 lies halfway).
struct CropAspect {
    enum class Kind { free, original, fixed };

    Kind kind = Kind::free;
    int64_t width = 0;
    int64_t height = 0;

    bool operator==(const CropAspect&) const = default;

    bool isFree() const { return kind == Kind::free || width <= 0 || height <= 0; }

    // The ratio w:h reduced; free when either term is not positive.
    static CropAspect ratio(int64_t w, int64_t h);
    // The source's own display ratio (its upright pixel size), marked as such for the menus.
    static CropAspect original(QSizeF size);
    // "16:9", "2.39:1", "4x5", or a lone number ("1.85" = 1.85:1); up to three decimals, terms
    // up to 100000. None for anything else.
    static std::optional<CropAspect> parse(const QString& text);
    // 16:9 <-> 9:16; an original ratio turned on its side is a ratio of its own.
    CropAspect swapped() const;

    // "16:9" for small terms, else the ratio to two decimals ("2.39:1"); empty when free.
    QString text() const;
    static QString text(int64_t w, int64_t h);

    // The size of this ratio with the given width (or height) rounded down to `multiple`.
    CropDimensions forWidth(int64_t w, int64_t multiple) const;
    CropDimensions forHeight(int64_t h, int64_t multiple) const;
    // The largest size of this ratio inside w x h.
    CropDimensions largestInside(int64_t w, int64_t h, int64_t multiple) const;

    // The largest crop of this ratio inside `crop`, centred on it.
    CropMargins fitted(const CropMargins& crop, QSizeF size, int64_t multiple) const;
    // A typed width or height, the other side following, about `center`.
    CropMargins resizedToWidth(const CropMargins& crop, int64_t w, QSizeF size, int64_t multiple,
                               std::optional<QPointF> center) const;
    CropMargins resizedToHeight(const CropMargins& crop, int64_t h, QSizeF size, int64_t multiple,
                                std::optional<QPointF> center) const;
    // A handle drag of `crop` (the crop at mouse down) by the displacement since mouse down.
    // A corner keeps the opposite corner in place; an edge keeps the opposite edge and
    // resizes the other dimension about the crop's centre line.
    CropMargins dragged(const CropMargins& crop, double horizontal, double vertical,
                        const std::vector<CropMargins::Edge>& edges, QSizeF size,
                        int64_t multiple) const;
};

// The ratios the menus offer by name, in menu order.
struct CropAspectPreset {
    const char* title;
    int64_t width;
    int64_t height;
};
inline constexpr CropAspectPreset cropAspectPresets[] = {
    {"1:1", 1, 1},   {"4:5", 4, 5},   {"3:2", 3, 2},       {"4:3", 4, 3},
    {"16:9", 16, 9}, {"9:16", 9, 16}, {"2.39:1", 239, 100}};

} // namespace stillory
