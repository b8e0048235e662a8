#include "model/CropFormatting.h"

#include <array>
#include <cmath>

namespace stillory {

namespace {

// `value` with exactly `digits` fraction digits in `locale`, an exact tie (0.125 to two
// digits) going to the even neighbour ("0.12") as the platform's number formats do; the
// locale's own formatting would round it away from zero.
QString fixed(const QLocale& locale, double value, int digits) {
    if (std::isfinite(value) && digits >= 0 && digits <= 15) {
        const double scale = std::pow(10.0, digits);
        const double scaled = value * scale;
        // A tie only when the product is exact: fma gives the error of the multiplication.
        const bool exact = std::fma(value, scale, -scaled) == 0;
        if (exact && std::abs(scaled) < 0x1p52 && std::abs(scaled - std::trunc(scaled)) == 0.5) {
            const double even = 2 * std::round(scaled / 2);
            return locale.toString(even / scale, 'f', digits);
        }
    }
    return locale.toString(value, 'f', digits);
}

QString withoutTrailingZeros(QString text) {
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) {
            text.chop(1);
        }
        if (text.endsWith(u'.')) {
            text.chop(1);
        }
    }
    if (text == QStringLiteral("-0")) {
        text = QStringLiteral("0");
    }
    return text;
}

} // namespace

const QLocale& CropFormatting::locale() {
    static const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
    return usEnglish;
}

QString CropFormatting::seconds(double value) {
    static const QLocale ungrouped = [] {
        QLocale l = locale();
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return fixed(ungrouped, value, 2);
}

QString CropFormatting::fixedDigits(double value, int fractionDigits) {
    return fixed(locale(), value, fractionDigits);
}

QString CropFormatting::decimal(double value, int maximumFractionDigits) {
    return withoutTrailingZeros(fixed(locale(), value, maximumFractionDigits));
}

QString CropFormatting::byteCount(qint64 bytes) {
    if (bytes == 0) {
        return QStringLiteral("Zero KB");
    }
    if (bytes == 1) {
        return QStringLiteral("1 byte");
    }
    if (std::llabs(bytes) < 1000) {
        return QStringLiteral("%1 bytes").arg(bytes);
    }
    struct Unit {
        const char* name;
        int fractionDigits;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = double(bytes) / 1000;
    size_t unit = 0;
    // Promote when rounding would show 1000 of a unit ("1 MB", never "1000 KB").
    while (unit + 1 < units.size()) {
        const double scale = std::pow(10.0, units[unit].fractionDigits);
        if (std::abs(std::round(value * scale) / scale) < 1000) {
            break;
        }
        value /= 1000;
        ++unit;
    }
    // Rounded as the promotion above rounds: halves away from zero.
    return withoutTrailingZeros(locale().toString(value, 'f', units[unit].fractionDigits)) + u' ' +
           QLatin1String(units[unit].name);
}

} // namespace stillory
