// The free-format number parsers on arbitrary text: a value read is finite,
// the whole-number readers agree with the real reader, and the text they
// accept is the grammar's.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/free_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace coastdrift;
    using fuzzing::require;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Parsed<double> real = parse_real(text);
    const Parsed<float> single = parse_single(text);
    const Parsed<std::int32_t> truncated = parse_truncated_whole(text);
    const Parsed<std::int32_t> whole = parse_whole(text);
    if (real.ok()) fuzzing::require_finite(real.value, "parse_real gave a value that is not finite");
    if (single.ok()) fuzzing::require_finite(single.value, "parse_single gave a value that is not finite");
    // The same grammar for all three decimal readers.
    require((real.status == ParseStatus::syntax_error) == (truncated.status == ParseStatus::syntax_error),
            "parse_real and parse_truncated_whole disagree on the grammar");
    require((real.status == ParseStatus::syntax_error) == (single.status == ParseStatus::syntax_error),
            "parse_real and parse_single disagree on the grammar");
    if (real.ok() && truncated.ok()) {
        // The truncation is exact from the digits, the real value rounded from
        // them: rounding is monotonic and a 32-bit whole number is a double,
        // so the truncation lies at most 1 below the real value's magnitude.
        const double magnitude = std::abs(real.value);
        const double truncated_magnitude = std::abs(static_cast<double>(truncated.value));
        require(truncated_magnitude <= magnitude && magnitude - truncated_magnitude <= 1.0,
                "parse_truncated_whole is not the truncation of the value");
        require(truncated.value == 0 || (truncated.value < 0) == std::signbit(real.value),
                "parse_truncated_whole lost the sign");
    }
    if (whole.ok()) {
        require(truncated.ok() && truncated.value == whole.value, "parse_whole and parse_truncated_whole disagree");
    }
    return 0;
}
