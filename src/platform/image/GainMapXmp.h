#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The hdrgm XMP of a gain-map JPEG (Ultra HDR 1.0): the values that say how the gain map
// turns the SDR rendition into HDR, and the Container directory that lists the images.
namespace stillory::image::gainmap {

// hdrgm values are log2 figures; the per-channel ones hold one value per RGB channel.
struct Metadata {
    std::array<float, 3> gainMapMin{0.0f, 0.0f, 0.0f};
    std::array<float, 3> gainMapMax{1.0f, 1.0f, 1.0f};
    std::array<float, 3> gamma{1.0f, 1.0f, 1.0f};
    std::array<float, 3> offsetSdr{1.0f / 64, 1.0f / 64, 1.0f / 64};
    std::array<float, 3> offsetHdr{1.0f / 64, 1.0f / 64, 1.0f / 64};
    float hdrCapacityMin = 0.0f;
    float hdrCapacityMax = 1.0f;
    bool baseRenditionIsHdr = false;
};

struct ContainerItem {
    QString semantic;
    QString mime;
    int64_t length = 0;
    int64_t padding = 0;
};

// What an XMP packet says about gain maps.
struct Xmp {
    bool declaresGainMap = false;     // hdrgm:Version is present
    std::optional<Metadata> metadata; // when the required values are there and sane
    std::vector<ContainerItem> items; // Container:Directory, in order
};

Xmp parseXmp(std::span<const uint8_t> packet);

// The primary's XMP: the hdrgm version and the directory of the primary and its gain map.
QByteArray primaryXmp(size_t gainMapLength);
// The gain map's XMP: every hdrgm value, as scalars when the channels agree.
QByteArray gainMapXmp(const Metadata& metadata);

} // namespace stillory::image::gainmap
