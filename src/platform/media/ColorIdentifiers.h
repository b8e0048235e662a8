#pragma once

#include <QString>

#include <optional>

// Our identifier strings for the colour code points of ITU-T H.273, the names the rest of
// the system passes around ("ITU_R_709_2", "ITU_R_2100_HLG", …), both ways.
namespace stillory::colorids {

std::optional<QString> primaries(int code);
std::optional<QString> transferFunction(int code);
std::optional<QString> matrix(int code);

std::optional<int> primariesCode(const QString& identifier);
std::optional<int> transferFunctionCode(const QString& identifier);
std::optional<int> matrixCode(const QString& identifier);

inline const QString hlg = QStringLiteral("ITU_R_2100_HLG");
inline const QString pq = QStringLiteral("SMPTE_ST_2084_PQ");

} // namespace stillory::colorids
