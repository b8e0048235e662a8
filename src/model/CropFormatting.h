#pragma once

#include <QLocale>
#include <QString>

namespace stillory {

// Numbers shown to the user use the fixed "en_US" locale, whatever the system's: a point
// for decimals and a comma between groups of thousands ("3,600.5"). Exact halves round to
// the even neighbour ("0.12" for 0.125).
struct CropFormatting {
    static const QLocale& locale();
    // Two fraction digits, no grouping ("3600.00"); callers append their own unit.
    static QString seconds(double value);
    // Exactly `fractionDigits` fraction digits, grouped ("8.25", "1,234.00").
    static QString fixedDigits(double value, int fractionDigits);
    // A decimal number with up to `maximumFractionDigits`, trailing zeros dropped, grouped.
    static QString decimal(double value, int maximumFractionDigits);
    // File-style byte counts in decimal units ("Zero KB", "999 bytes", "1.5 MB").
    static QString byteCount(qint64 bytes);
};

} // namespace stillory
