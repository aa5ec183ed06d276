// Units of the files the program reads, by udunits2: a quantity's units to
// the program's (m s-1, m, degrees), and times "UNIT since DATE" to seconds
// since 1970-01-01 00:00:00 UTC. Called with the netCDF module's lock held
// (see library_lock.hpp): udunits2 is not made for two threads either.
#pragma once

#include <string>
#include <vector>

namespace coastdrift {

// A conversion of one unit to another: value * scale + offset.
struct UnitConversion {
    double scale = 1.0;
    double offset = 0.0;
    bool identity() const { return scale == 1.0 && offset == 0.0; }
    double operator()(double value) const { return identity() ? value : value * scale + offset; }
};

// What a conversion of units found: the conversion, or why there is none.
struct UnitsFound {
    bool ok = false;
    UnitConversion conversion;
    // When !ok, a phrase for the caller's message: "udunits2 cannot read
    // them" or "they are not a length".
    std::string problem;
};

// Units given as text to the units named by to ("m s-1", "m", "degree");
// quantity names what to is for the problem ("velocity", "length", "angle").
UnitsFound convert_units(const std::string& units, const char* to, const char* quantity);

// Whether units name a length (convertible to metres; not dimensionless).
bool is_length(const std::string& units);

// Whether units are a time since a reference date, as the time coordinates
// of CF files give them.
bool is_time_since(const std::string& units);

// The calendars whose dates are those of seconds since 1970 UTC: "standard"
// (or "gregorian", the mixed Julian/Gregorian calendar udunits2 knows) and
// "proleptic_gregorian". Others (noleap, 360_day, julian, ...) have years of
// another length: their times cannot be counted in seconds since 1970.
enum class Calendar { standard, proleptic_gregorian, other };
Calendar calendar_named(const std::string& calendar);

// Converts values in units ("hours since 2020-01-01 00:00:00") in place to
// seconds since 1970-01-01 00:00:00 UTC; "" or why it cannot be done (a
// phrase for the caller's message).
std::string to_unix_seconds(const std::string& units, Calendar calendar, std::vector<double>& values);

// A time in seconds since 1970 as the messages show it:
// "2020-01-01 07:00 UTC" (seconds shown when there are any).
std::string utc_date(double unix_s);

}  // namespace coastdrift
