#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace stillory {

// The crop as four whole-pixel distances measured inward from the source's edges.
// A negative margin moves that edge outward: the added area is padding.
// Every operation accepts any value the fields can hold: results that do not fit in 64 bits
// saturate, and a multiple below 1 counts as 1.
struct CropMargins {
    enum class Edge { left, top, right, bottom };
    static constexpr std::array<Edge, 4> allEdges{Edge::left, Edge::top, Edge::right, Edge::bottom};
    static constexpr int64_t maximumDimension = 16384;

    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    bool operator==(const CropMargins&) const = default;

    int64_t& operator[](Edge edge);
    int64_t operator[](Edge edge) const;

    static Edge opposite(Edge edge);
    static bool isHorizontal(Edge edge) { return edge == Edge::left || edge == Edge::right; }

    static CropMargins fullImage(QSizeF size, int64_t multiple);
    QRectF rectangle(QSizeF size) const;
    bool addsPadding() const { return left < 0 || top < 0 || right < 0 || bottom < 0; }
    static int64_t inset(int64_t value);

    void set(Edge edge, int64_t value, QSizeF size, int64_t multiple);
    CropMargins resized(int64_t width, int64_t height, QSizeF size, int64_t multiple,
                        std::optional<QPointF> center) const;
    CropMargins resizedKeepingRatio(double horizontal, double vertical,
                                    const std::vector<Edge>& edges, QSizeF size,
                                    int64_t multiple) const;
    CropMargins translated(int64_t horizontal, int64_t vertical) const;
};

// Turns what the user typed into a dimension field into a valid output dimension.
struct CropDimensionValidation {
    struct Result {
        int64_t value = 0;
        bool rejected = false;
        bool operator==(const Result&) const = default;
    };
    static Result resolve(const QString& text, int64_t current, int64_t maximum,
                          int64_t multiple = 2);
};

} // namespace stillory
