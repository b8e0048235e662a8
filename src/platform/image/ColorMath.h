#pragma once

#include <array>
#include <cstdint>

#include "platform/image/Bitmap.h"

// Transfer functions and primaries conversions for the HDR paths. Linear light is
// relative to SDR reference white (1.0 = 203 cd/m², ITU-R BT.2408).
namespace stillory::image::color {

constexpr float referenceWhiteNits = 203.0f;

float srgbToLinear(float encoded);
float linearToSrgb(float linear);
// PQ signal (0...1) to linear light relative to reference white, and back.
float pqToLinear(float encoded);
float linearToPq(float linear);
// HLG signal to display light relative to reference white (1000 cd/m² peak, system gamma
// 1.2), and back.
float hlgToLinear(float encoded);
float linearToHlg(float linear);

using Matrix3 = std::array<float, 9>;
// Converts linear RGB between primaries (H.273 codes 1, 9, 12; others count as BT.709).
Matrix3 primariesConversion(uint8_t from, uint8_t to);

// Decodes an HDR bitmap (PQ or HLG encoded uint16/float16, or linear float16) to linear
// float16 RGBA in the given primaries. Alpha is kept (1 when the source has none).
Bitmap toLinear(const Bitmap& source, uint8_t primaries);

// Encodes linear float16 RGBA as 16-bit PQ in BT.2020 primaries (the ITU-R BT.2100 PQ space).
Bitmap linearToPqBitmap(const Bitmap& linear);

// Float16 samples that hold encoded values (a padded render of an encoded source) as
// 16-bit integers, clamped to 0...1.
Bitmap halfToUint16(const Bitmap& source);

} // namespace stillory::image::color
