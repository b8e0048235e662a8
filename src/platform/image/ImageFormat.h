#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace stillory::image {

// The still-image formats we read, as the file's own bytes declare them.
enum class ImageFormat { png, jpeg, tiff, heic, heif };

// Judges the signature (and for ISO media files the ftyp major brand); never the name.
// GIF, BMP, WebP, AVIF, movies and anything else give none.
std::optional<ImageFormat> sniffImageFormat(std::span<const uint8_t> data);

} // namespace stillory::image
