#include "netcdf/units.hpp"

#include <udunits2.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/failure.hpp"

namespace coastdrift {
namespace {

struct FreeUnit {
    void operator()(ut_unit* unit) const { ut_free(unit); }
};
struct FreeConverter {
    void operator()(cv_converter* converter) const { cv_free(converter); }
};
using Unit = std::unique_ptr<ut_unit, FreeUnit>;
using Converter = std::unique_ptr<cv_converter, FreeConverter>;

// The unit database, read once for the module's life (reading it takes a
// few milliseconds of XML), its messages silenced: a unit the program cannot
// use is reported in the program's own words.
ut_system* unit_system()
{
    static ut_system* const system = [] {
        ut_set_error_message_handler(ut_ignore);
        return ut_read_xml(nullptr);
    }();
    if (system == nullptr) {
        const char* chosen = std::getenv("UDUNITS2_XML_PATH");
        throw Failure(FailureKind::input,
                      std::string("cannot read the units database of udunits2 (") +
                          (chosen != nullptr ? chosen : "its own, /usr/share/xml/udunits/udunits2.xml") +
                          "), which the units of an ocean file are read with: install Debian's libudunits2-data, or "
                          "set UDUNITS2_XML_PATH to its udunits2.xml");
    }
    return system;
}

Unit parse(const std::string& text)
{
    std::string trimmed = text;
    ut_trim(trimmed.data(), UT_UTF8);
    return Unit(ut_parse(unit_system(), trimmed.c_str(), UT_UTF8));
}

constexpr const char* kUnixEpoch = "seconds since 1970-01-01 00:00:00 UTC";

struct Date {
    long long year = 0;
    int month = 0;
    int day = 0;
    bool operator<(const Date& o) const
    {
        if (year != o.year) return year < o.year;
        if (month != o.month) return month < o.month;
        return day < o.day;
    }
};

constexpr Date kGregorianReform{1582, 10, 15};  // the first Gregorian day of the standard calendar

// The reference date of "UNIT since DATE": the year, month and day as the
// text writes them, before any time of day and zone.
std::optional<Date> reference_date(const std::string& units)
{
    std::string lower;
    for (const char c : units) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t since = lower.find(" since ");
    if (since == std::string::npos) return std::nullopt;
    const char* p = units.c_str() + since + 7;
    while (*p == ' ') ++p;
    const auto number = [&](long long& value) {
        if (std::isdigit(static_cast<unsigned char>(*p)) == 0) return false;
        value = 0;
        int digits = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p) {
            if (++digits > 9) return false;
            value = value * 10 + (*p - '0');
        }
        return true;
    };
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long year = 0, month = 0, day = 0;
    if (!number(year) || *p++ != '-' || !number(month) || *p++ != '-' || !number(day)) return std::nullopt;
    return Date{negative ? -year : year, static_cast<int>(month), static_cast<int>(day)};
}

bool gregorian_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
bool julian_leap(long long y) { return y % 4 == 0; }

int days_in_month(int month, bool leap)
{
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Day numbers of a date in the two calendars (the Julian day number, for
// years after -4800): their difference is how far apart the two calendars
// put the same written date.
long long gregorian_day(const Date& d)
{
    const long long a = (14 - d.month) / 12;
    const long long y = d.year + 4800 - a;
    const long long m = d.month + 12 * a - 3;
    return d.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

long long julian_day(const Date& d)
{
    const long long a = (14 - d.month) / 12;
    const long long y = d.year + 4800 - a;
    const long long m = d.month + 12 * a - 3;
    return d.day + (153 * m + 2) / 5 + 365 * y + y / 4 - 32083;
}

}  // namespace

UnitsFound convert_units(const std::string& units, const char* to, const char* quantity)
{
    UnitsFound found;
    const Unit from = parse(units);
    if (from == nullptr) {
        found.problem = "udunits2 cannot read them";
        return found;
    }
    const Unit target = parse(to);
    // A pure number converts to an angle too (udunits2 takes the radian for
    // one): a coordinate in "1" is no angle the program can use.
    const bool pure_number = ut_compare(from.get(), ut_get_dimensionless_unit_one(unit_system())) == 0;
    if (target == nullptr || pure_number || ut_are_convertible(from.get(), target.get()) == 0) {
        found.problem = std::string("they are not a ") + quantity + " (" + to + ")";
        return found;
    }
    const Converter converter(ut_get_converter(from.get(), target.get()));
    if (converter == nullptr) {
        found.problem = std::string("udunits2 cannot convert them to ") + to;
        return found;
    }
    const double at_zero = cv_convert_double(converter.get(), 0.0);
    const double at_one = cv_convert_double(converter.get(), 1.0);
    found.conversion = {at_one - at_zero, at_zero};
    found.ok = std::isfinite(found.conversion.scale) && std::isfinite(found.conversion.offset) && found.conversion.scale != 0.0;
    if (!found.ok) found.problem = std::string("udunits2 cannot convert them to ") + to;
    return found;
}

bool is_length(const std::string& units)
{
    const Unit from = parse(units);
    const Unit metre = parse("m");
    return from != nullptr && ut_are_convertible(from.get(), metre.get()) != 0;
}

bool is_time_since(const std::string& units)
{
    const Unit from = parse(units);
    const Unit epoch = parse(kUnixEpoch);
    return from != nullptr && ut_are_convertible(from.get(), epoch.get()) != 0;
}

Calendar calendar_named(const std::string& calendar)
{
    std::string name;
    for (const char c : calendar) {
        if (c != ' ') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name.empty() || name == "standard" || name == "gregorian") return Calendar::standard;
    if (name == "proleptic_gregorian") return Calendar::proleptic_gregorian;
    return Calendar::other;
}

std::string to_unix_seconds(const std::string& units, Calendar calendar, std::vector<double>& values)
{
    const Unit from = parse(units);
    if (from == nullptr) return "udunits2 cannot read them";
    const Unit epoch = parse(kUnixEpoch);
    if (ut_are_convertible(from.get(), epoch.get()) == 0) return "they are not a time since a date (\"hours since 2020-01-01\")";
    // udunits2 reads a date before 1582-10-15 as a Julian one, as the
    // standard calendar has it; a proleptic Gregorian date that early is
    // moved by the days the two calendars then lie apart.
    const std::optional<Date> date = reference_date(units);
    if (!date || date->month < 1 || date->month > 12) return "the date after \"since\" cannot be read as YEAR-MONTH-DAY";
    const bool julian = calendar == Calendar::standard && *date < kGregorianReform;
    const bool leap = julian ? julian_leap(date->year) : gregorian_leap(date->year);
    if (date->day < 1 || date->day > days_in_month(date->month, leap)) return "the date after \"since\" is no day of its month";
    if (calendar == Calendar::standard && !(*date < Date{1582, 10, 5}) && *date < kGregorianReform) {
        return "the date after \"since\" falls in the days the standard calendar skips (1582-10-05 to 1582-10-14)";
    }
    double shift_s = 0.0;
    if (calendar == Calendar::proleptic_gregorian && *date < kGregorianReform) {
        shift_s = static_cast<double>(gregorian_day(*date) - julian_day(*date)) * 86400.0;
    }
    const Converter converter(ut_get_converter(from.get(), epoch.get()));
    if (converter == nullptr) return "udunits2 cannot convert them to seconds since 1970";
    for (double& value : values) value = cv_convert_double(converter.get(), value) + shift_s;
    return "";
}

std::string utc_date(double unix_s)
{
    if (!std::isfinite(unix_s)) return "no valid time";
    // Beyond the years 0 to 9999 a date says nothing useful, and its day
    // count would not fit the arithmetic below.
    if (!(unix_s >= -62167219200.0 && unix_s < 253402300800.0)) return "a time outside the years 0 to 9999";
    const double days = std::floor(unix_s / 86400.0);
    double second_of_day = unix_s - days * 86400.0;
    // Howard Hinnant's civil_from_days, on the proleptic Gregorian calendar.
    long long z = static_cast<long long>(days) + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int hour = static_cast<int>(second_of_day / 3600.0);
    second_of_day -= hour * 3600.0;
    const int minute = static_cast<int>(second_of_day / 60.0);
    second_of_day -= minute * 60.0;
    char text[64];
    if (second_of_day == 0.0) {
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d UTC", year, month, day, hour, minute);
    } else if (second_of_day == std::floor(second_of_day)) {
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC", year, month, day, hour, minute,
                      static_cast<int>(second_of_day));
    } else {
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%06.3f UTC", year, month, day, hour, minute, second_of_day);
    }
    return text;
}

}  // namespace coastdrift
