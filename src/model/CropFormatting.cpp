#include "model/CropFormatting.h"

#include <array>
#include <cmath>

namespace stillory {

const QLocale& CropFormatting::locale() {
    static const QLocale usEnglish = [] {
        QLocale l(QLocale::English, QLocale::UnitedStates);
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return usEnglish;
}

QString CropFormatting::seconds(double value) {
    return locale().toString(value, 'f', 2);
}

QString CropFormatting::decimal(double value, int maximumFractionDigits) {
    QString text = locale().toString(value, 'f', maximumFractionDigits);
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
    return decimal(value, units[unit].fractionDigits) + u' ' + QLatin1String(units[unit].name);
}

} // namespace stillory
