#pragma once

#include <QByteArray>

#include <cstdint>

// The ICC profiles of a gain-map JPEG's SDR rendition, written and recognised.
namespace stillory::image::gainmap {

// An ICC profile for sRGB-encoded RGB in the given primaries (BT.709 or Display P3).
QByteArray sdrProfile(uint8_t primaries);
// The H.273 primaries an RGB profile's colorants (or else its description) recognisably
// name: Display P3 (12), BT.2020 (9), else BT.709 (1).
uint8_t primariesOfProfile(const QByteArray& icc);

} // namespace stillory::image::gainmap
