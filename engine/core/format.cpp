/*
 * Turns numbers and other arguments into text under .NET-style format strings, and converts
 * between UTF-8, UTF-16 and hex. FormatV scans the template and hands each placeholder's spec to
 * FormatArg::ToString, which picks a path by the argument's kind. Numbers first become a Decimal,
 * so rounding and layout work on decimal digits and not on binary values; a standard letter or a
 * custom pattern then decides the layout. The formatters take the Decimal by value where they
 * round it. The text helpers at the end share strict UTF-8 decoding, and ForLog uses it to make
 * outside text printable on one line.
 */
#include "engine/core/format.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

namespace engine {
namespace {

// A decimal number as digits and a scale: value = 0.d1d2d3... * 10^scale.
// Digits carry no leading or trailing zeros; zero has no digits.
struct Decimal {
  // May be set on zero too, as for -0.0; Sign() hides it there.
  bool negative = false;
  std::string digits;
  // 123.45 is "12345" with scale 3, 0.05 is "5" with scale -1, and 1000 is "1" with scale 4.
  int scale = 0;
};

// Restores the digit invariant. Each leading zero removed lowers the scale by one, while trailing
// zeros cost nothing: "00120" with scale 3 becomes "12" with scale 1, still 1.2.
void Trim(Decimal& n) {
  size_t lead = 0;
  while (lead < n.digits.size() && n.digits[lead] == '0') ++lead;
  n.digits.erase(0, lead);
  n.scale -= static_cast<int>(lead);
  while (!n.digits.empty() && n.digits.back() == '0') n.digits.pop_back();
  if (n.digits.empty()) n.scale = 0;
}

Decimal FromUnsigned(uint64_t v, bool negative) {
  Decimal n;
  n.negative = negative;
  n.digits = std::to_string(v);
  // Before trimming, the point sits right after the last digit: 1200 is "1200" with scale 4, then
  // "12" with scale 4.
  n.scale = static_cast<int>(n.digits.size());
  Trim(n);
  return n;
}

Decimal FromInt(int64_t v) {
  // Negate in unsigned space so INT64_MIN survives.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return FromUnsigned(mag, v < 0);
}

// The shortest digits that read back as the same value (finite values only).
template <class F>
Decimal FromFloating(F v) {
  Decimal n;
  n.negative = std::signbit(v);
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back exactly, for example
  // "1.2345e+02" for 123.45.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it to
  // parse.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  for (char c : mant)
    if (c != '.') n.digits.push_back(c);
  // The mantissa has one digit before the point and Decimal has none, hence the extra one:
  // 1.2345e+02 gives scale 3.
  n.scale = exp + 1;
  Trim(n);
  return n;
}

// Keeps `count` digits, rounding the rest half away from zero.
void RoundDigits(Decimal& n, int count) {
  // The cut lies above the first digit's neighbour, so nothing can round up: 0.004 to one decimal
  // has count -2 + 1 = -1 and becomes zero.
  if (count < 0) {
    n.digits.clear();
    Trim(n);
    return;
  }
  if (static_cast<size_t>(count) >= n.digits.size()) return;
  // Only the first dropped digit decides. With count 0 there is no digit left to raise, and the
  // carry branch makes the "1": 0.5 to no decimals becomes 1.
  bool up = n.digits[static_cast<size_t>(count)] >= '5';
  n.digits.resize(static_cast<size_t>(count));
  if (up) {
    int i = count - 1;
    while (i >= 0 && n.digits[static_cast<size_t>(i)] == '9') {
      n.digits[static_cast<size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++n.digits[static_cast<size_t>(i)];
    } else {
      // All kept digits were nines, so the number grows by one place: 9.996 to three digits goes
      // from "999" to "1000" and scale 2, which is 10.
      n.digits.insert(n.digits.begin(), '1');
      ++n.scale;
    }
  }
  Trim(n);
}

// Rounds to `decimals` digits after the point.
void RoundFixed(Decimal& n, int decimals) { RoundDigits(n, n.scale + decimals); }

// Digits before the point, refilled with the zeros Trim removed: "1" with scale 4 gives "1000".
// Values below one give "0".
std::string IntegerDigits(const Decimal& n) {
  if (n.scale <= 0) return "0";
  std::string s = n.digits.substr(0, std::min(n.digits.size(), static_cast<size_t>(n.scale)));
  s.append(static_cast<size_t>(n.scale) - s.size(), '0');
  return s;
}

std::string FractionDigits(const Decimal& n, int decimals) {
  std::string s;
  for (int i = 0; i < decimals; ++i) {
    // A negative index is a zero between the point and the first digit: 0.05 has scale -1, so two
    // decimals read indexes -1 and 0 and give "05".
    int idx = n.scale + i;
    s.push_back(idx >= 0 && idx < static_cast<int>(n.digits.size()) ? n.digits[static_cast<size_t>(idx)] : '0');
  }
  return s;
}

std::string Group(const std::string& digits) {
  std::string out;
  size_t len = digits.size();
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[i]);
    // A comma goes in when a multiple of three digits remains, so 1234567 becomes 1,234,567.
    size_t left = len - i - 1;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

// Called after rounding, this keeps a value that has shrunk to zero from printing as "-0.00".
std::string Sign(const Decimal& n) { return n.negative && !n.digits.empty() ? "-" : ""; }

std::string FixedText(Decimal n, int decimals, bool group) {
  // Rounding comes first because a carry can lengthen the integer part. It works on the shortest
  // digits, so 2.675 with two decimals gives 2.68 even though the stored binary value lies
  // slightly below.
  RoundFixed(n, decimals);
  std::string ip = IntegerDigits(n);
  std::string out = Sign(n) + (group ? Group(ip) : ip);
  if (decimals > 0) {
    out += '.';
    out += FractionDigits(n, decimals);
  }
  return out;
}

// Pads the exponent after taking its sign apart: 5 with three digits and forcePlus gives "+005".
std::string ExponentText(int exp, int minDigits, bool forcePlus) {
  std::string d = std::to_string(exp < 0 ? -exp : exp);
  if (static_cast<int>(d.size()) < minDigits) d.insert(0, static_cast<size_t>(minDigits) - d.size(), '0');
  return (exp < 0 ? "-" : (forcePlus ? "+" : "")) + d;
}

// "E": one digit, `precision` decimals, exponent of at least three digits.
std::string ScientificText(Decimal n, int precision, char e) {
  // One digit stands before the point, so precision + 1 digits are kept. 1234.5 with precision 2
  // keeps "123" and gives 1.23E+003.
  RoundDigits(n, precision + 1);
  int exp = n.digits.empty() ? 0 : n.scale - 1;
  std::string ds = n.digits;
  // Puts back zeros that trimming removed, so the decimals always fill the precision.
  ds.resize(static_cast<size_t>(precision) + 1, '0');
  std::string out = Sign(n) + ds.substr(0, 1);
  if (precision > 0) {
    out += '.';
    out.append(ds, 1, std::string::npos);
  }
  return out + e + ExponentText(exp, 3, true);
}

// "G" and the default texts: the given significant digits, scientific once the exponent
// reaches `precision` or falls below -4.
std::string GeneralText(Decimal n, int precision, char e) {
  RoundDigits(n, precision);
  if (n.digits.empty()) return "0";
  int exp = n.scale - 1;
  std::string out = n.negative ? "-" : "";
  // With precision 15, 0.0001 has exponent -4 and stays plain, while 0.00001 becomes 1E-05. The
  // exponent is taken after rounding, which may have raised it.
  if (exp >= precision || exp < -4) {
    out += n.digits.substr(0, 1);
    if (n.digits.size() > 1) {
      out += '.';
      out.append(n.digits, 1, std::string::npos);
    }
    return out + e + ExponentText(exp, 2, true);
  }
  out += IntegerDigits(n);
  // Zero or negative for whole numbers, such as 1 - 4 for 1000; they get no point.
  int decimals = static_cast<int>(n.digits.size()) - n.scale;
  if (decimals > 0) {
    out += '.';
    out += FractionDigits(n, decimals);
  }
  return out;
}

std::string HexText(uint64_t v, int minDigits, bool upper) {
  static const char* kUpper = "0123456789ABCDEF";
  static const char* kLower = "0123456789abcdef";
  const char* table = upper ? kUpper : kLower;
  std::string out;
  // Runs at least once so that zero prints a digit. A minDigits of -1, meaning no precision was
  // given, adds no padding.
  do {
    out.insert(out.begin(), table[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(out.size()) < minDigits) out.insert(0, static_cast<size_t>(minDigits) - out.size(), '0');
  return out;
}

// --- custom formats ("0.00", "#,##0", "0.#", "0%", "0.0E+00", sections by ';') ---

// Splits at ';' outside quotes and escapes.
std::vector<std::string_view> Sections(std::string_view f) {
  // Returns views into `f`, so the format text must outlive them. There is at least one entry,
  // even for empty text, which lets CustomText read sections[0] unchecked.
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(f.substr(start));
  return out;
}

// Lays a number out by a pattern in two passes over the chosen section. The first counts
// placeholders, commas and scaling marks; the number is then scaled and rounded, and the second
// pass writes literals and digits. Both passes must skip quotes, escapes and exponents alike, or
// the counts would not match what is written.
std::string CustomText(Decimal n, std::string_view format) {
  auto sections = Sections(format);
  std::string_view sec = sections[0];
  bool signFromSection = false;
  bool isZero = n.digits.empty();
  if (isZero && sections.size() >= 3) {
    sec = sections[2];
  } else if (n.negative && !isZero && sections.size() >= 2) {
    sec = sections[1];
    signFromSection = true;
  }
  if (sec.empty() && sections.size() > 1) sec = sections[0];

  // First pass: the shape of the number part.
  int intPlaceholders = 0, firstZero = -1;   // before the point
  int fracPlaceholders = 0, lastZero = 0;    // after the point
  bool seenPoint = false, group = false, scientific = false;
  int scaleCommas = 0, percent = 0, permille = 0;
  int expDigits = 0;
  bool expPlus = false;
  char expChar = 'E';
  // What a comma means depends on what follows it: a later integer placeholder turns it into
  // grouping, while the point or the section's end makes it divide by 1000.
  int pendingCommas = 0;
  char quote = 0;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '\\': ++i; break;
      case '\'': case '"': quote = c; break;
      case '0': case '#':
        if (pendingCommas > 0 && !seenPoint && intPlaceholders > 0) group = true;
        pendingCommas = 0;
        if (seenPoint) {
          ++fracPlaceholders;
          // Position of the last '0' after the point; decimals up to here are printed even when
          // they are zero.
          if (c == '0') lastZero = fracPlaceholders;
        } else {
          // Index of the first '0' among the integer placeholders; from there on, missing digits
          // are filled with zeros.
          if (c == '0' && firstZero < 0) firstZero = intPlaceholders;
          ++intPlaceholders;
        }
        break;
      case ',':
        if (!seenPoint) ++pendingCommas;
        break;
      case '.':
        if (!seenPoint) {
          scaleCommas += pendingCommas;
          pendingCommas = 0;
          seenPoint = true;
        }
        break;
      case '%': ++percent; break;
      default:
        if ((c == 'E' || c == 'e') && !scientific) {
          size_t j = i + 1;
          bool plus = false;
          if (j < sec.size() && (sec[j] == '+' || sec[j] == '-')) {
            plus = sec[j] == '+';
            ++j;
          }
          size_t k = j;
          while (k < sec.size() && sec[k] == '0') ++k;
          // An 'E' counts as an exponent only when at least one '0' follows, after an optional
          // sign; otherwise it is a literal letter.
          if (k > j) {
            scientific = true;
            expDigits = static_cast<int>(k - j);
            expPlus = plus;
            expChar = c;
            i = k - 1;
          }
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < sec.size() &&
                   static_cast<unsigned char>(sec[i + 1]) == 0x80 && static_cast<unsigned char>(sec[i + 2]) == 0xB0) {
          ++permille;  // U+2030
          i += 2;
        }
        break;
    }
  }
  if (!seenPoint) scaleCommas += pendingCommas;

  // Scale and round.
  int exponent = 0;
  // Scaling only moves the point, so it is exact. 0.256 under "0%" goes from scale 0 to 2 and
  // prints 26%. Zero is left out because its scale must stay 0.
  if (!n.digits.empty()) n.scale += 2 * percent + 3 * permille - 3 * scaleCommas;
  if (scientific) {
    // Significant digits are kept here, not decimals: 1234 under "0.0E+00" keeps "12".
    int keep = std::max(intPlaceholders, 1) + fracPlaceholders;
    RoundDigits(n, keep);
    if (!n.digits.empty()) {
      int lead = std::max(intPlaceholders, 1);
      // Moves the point behind the integer placeholders and puts the difference in the exponent:
      // scale 4 with one placeholder gives exponent 3, so 1.2E+03.
      exponent = n.scale - lead;
      n.scale = lead;
    }
  } else {
    RoundFixed(n, fracPlaceholders);
  }
  // A value that rounded away loses its sign, so -0.001 under "0.00" prints 0.00.
  if (n.digits.empty()) n.negative = false;

  // Empty below one, unlike IntegerDigits, so that "#.##" prints 0.5 as ".5"; a '0' placeholder
  // brings the zero back through minInt.
  std::string ip = n.scale > 0 ? IntegerDigits(n) : "";
  // For "0##" this is 3 - 0, so 5 is padded to "005"; for "##0" it is 1.
  int minInt = firstZero < 0 ? 0 : intPlaceholders - firstZero;
  if (static_cast<int>(ip.size()) < minInt) ip.insert(0, static_cast<size_t>(minInt) - ip.size(), '0');
  std::string fp = FractionDigits(n, fracPlaceholders);
  // Drops trailing zeros that stand under '#' only: 1.5 under "0.0#" has "50" and shows one
  // decimal.
  int fracShown = fracPlaceholders;
  while (fracShown > lastZero && fp[static_cast<size_t>(fracShown) - 1] == '0') --fracShown;

  // Second pass: write the section, spreading the digits over the placeholders.
  std::string out;
  if (n.negative && !signFromSection) out += '-';
  int intSeen = 0, fracSeen = 0;
  size_t ipPos = 0;
  bool pointDone = false;
  // Writes the next `count` integer digits and stops when they run out. Commas depend on the
  // digits left, not on where the pattern has its comma.
  auto emitInt = [&](size_t count) {
    for (size_t k = 0; k < count && ipPos < ip.size(); ++k) {
      out.push_back(ip[ipPos++]);
      size_t left = ip.size() - ipPos;
      if (group && left > 0 && left % 3 == 0) out.push_back(',');
    }
  };
  quote = 0;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\':
        if (i + 1 < sec.size()) out.push_back(sec[++i]);
        break;
      case '\'': case '"': quote = c; break;
      case '0': case '#':
        if (!pointDone) {
          // The first placeholder takes every digit beyond the placeholders' count.
          int remainingPlaceholders = intPlaceholders - intSeen;
          // Digits are aligned to the right. 12345 under "#,##0" has five digits for four
          // placeholders, so the first writes two; 5 under "##0" writes nothing until the last
          // one.
          int remainingDigits = static_cast<int>(ip.size() - ipPos);
          if (remainingDigits > remainingPlaceholders) emitInt(static_cast<size_t>(remainingDigits - remainingPlaceholders + 1));
          else if (remainingDigits == remainingPlaceholders) emitInt(1);
          ++intSeen;
        } else {
          if (fracSeen < fracShown) out.push_back(fp[static_cast<size_t>(fracSeen)]);
          ++fracSeen;
        }
        break;
      case ',': break;
      case '.':
        if (!pointDone) {
          // Writes integer digits that no placeholder took, so 12.5 under ".00" gives 12.50.
          emitInt(ip.size());
          pointDone = true;
          // The point goes away with its decimals: 3 under "0.##" prints "3".
          if (fracShown > 0) out.push_back('.');
        } else {
          out.push_back('.');
        }
        break;
      default:
        if ((c == 'E' || c == 'e') && scientific && c == expChar) {
          size_t j = i + 1;
          if (j < sec.size() && (sec[j] == '+' || sec[j] == '-')) ++j;
          size_t k = j;
          while (k < sec.size() && sec[k] == '0') ++k;
          if (k > j) {
            if (!pointDone) {
              emitInt(ip.size());
              pointDone = true;
            }
            out.push_back(c);
            out += ExponentText(exponent, expDigits, expPlus);
            i = k - 1;
            break;
          }
        }
        out.push_back(c);
        break;
    }
  }
  if (!pointDone) emitInt(ip.size());
  return out;
}

// Splits "F2" into its letter and precision; false for custom formats.
bool StandardSpec(std::string_view spec, char& letter, int& precision) {
  // An empty spec is standard with letter 0, which callers turn into the default text. Precision
  // -1 means none was given, which differs from an explicit 0.
  if (spec.empty()) {
    letter = 0;
    precision = -1;
    return true;
  }
  // Checks the shape only. A letter nobody handles still returns true, and the callers then use
  // the default text.
  if (!((spec[0] >= 'A' && spec[0] <= 'Z') || (spec[0] >= 'a' && spec[0] <= 'z'))) return false;
  if (spec.size() > 4) return false;  // at most three digits of precision
  precision = -1;
  if (spec.size() > 1) {
    precision = 0;
    for (size_t i = 1; i < spec.size(); ++i) {
      if (spec[i] < '0' || spec[i] > '9') return false;
      precision = precision * 10 + (spec[i] - '0');
    }
  }
  letter = spec[0];
  return true;
}

// Formats a decimal with a standard letter; `isInteger` selects the integer-only letters.
// Returns false when the letter does not apply.
bool StandardText(const Decimal& n, char letter, int precision, bool isInteger, int defaultGeneral, std::string& out) {
  char up = static_cast<char>(letter >= 'a' ? letter - 32 : letter);
  switch (up) {
    case 'D': {
      if (!isInteger) return false;
      std::string d = IntegerDigits(n);
      if (static_cast<int>(d.size()) < precision) d.insert(0, static_cast<size_t>(precision) - d.size(), '0');
      out = Sign(n) + d;
      return true;
    }
    case 'F': out = FixedText(n, precision < 0 ? 2 : precision, false); return true;
    case 'N': out = FixedText(n, precision < 0 ? 2 : precision, true); return true;
    case 'P': {
      Decimal p = n;
      // Multiplies by 100 by moving the point, so 0.256 gives 25.60% at the default precision.
      // Zero keeps scale 0.
      if (!p.digits.empty()) p.scale += 2;
      out = FixedText(p, precision < 0 ? 2 : precision, true) + "%";
      return true;
    }
    case 'E': out = ScientificText(n, precision < 0 ? 6 : precision, letter == 'e' ? 'e' : 'E'); return true;
    case 'G':
      if (precision <= 0) {
        if (isInteger) {
          out = Sign(n) + IntegerDigits(n);
        } else {
          int digits = static_cast<int>(n.digits.size());
          // The precision is at least the number of digits, so nothing is rounded off;
          // defaultGeneral only sets where scientific notation begins.
          out = GeneralText(n, std::max(digits, defaultGeneral), letter == 'g' ? 'e' : 'E');
        }
      } else {
        out = GeneralText(n, precision, letter == 'g' ? 'e' : 'E');
      }
      return true;
    case 'R':
      if (isInteger) return false;
      out = GeneralText(n, std::max(static_cast<int>(n.digits.size()), defaultGeneral), 'E');
      return true;
    default: return false;
  }
}

template <class F>
std::string FloatingText(F v, std::string_view spec, int defaultGeneral) {
  // NaN and infinities leave here because FromFloating needs a finite value; the spec does not
  // affect them.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  Decimal n = FromFloating(v);
  char letter;
  int precision;
  std::string out;
  if (StandardSpec(spec, letter, precision)) {
    if (letter != 0 && StandardText(n, letter, precision, false, defaultGeneral, out)) return out;
    // Empty format, or a letter that does not apply to floating values: the default text.
    std::string def = GeneralText(n, std::max(static_cast<int>(n.digits.size()), defaultGeneral), 'E');
    // Only the default text shows negative zero; "F2" prints it as 0.00.
    if (n.digits.empty() && n.negative) return "-0";
    return def;
  }
  return CustomText(n, spec);
}

std::string IntegerText(const Decimal& n, uint64_t bits, bool fits32, std::string_view spec) {
  char letter;
  int precision;
  std::string out;
  if (StandardSpec(spec, letter, precision)) {
    // Hex is made from the raw bits because Decimal holds only sign and magnitude. -1 under "X"
    // gives FFFFFFFF, and the precision is the least number of digits.
    if (letter == 'X' || letter == 'x') {
      // Negative values print their two's complement in the width they came in (32 bits when they fit).
      uint64_t v = fits32 ? (bits & 0xFFFFFFFFull) : bits;
      return HexText(v, precision, letter == 'X');
    }
    if (letter != 0 && StandardText(n, letter, precision, true, 0, out)) return out;
    return Sign(n) + IntegerDigits(n);
  }
  return CustomText(n, spec);
}

void Pad(std::string& text, int width) {
  // Width is counted in UTF-16 units, not bytes, so "é" takes one column. Positive widths align
  // right and negative ones left; text that is already wide enough is never cut.
  int len = static_cast<int>(Utf16Length(text));
  int w = width < 0 ? -width : width;
  if (len >= w) return;
  std::string fill(static_cast<size_t>(w - len), ' ');
  if (width < 0) text += fill;
  else text.insert(0, fill);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatArg::ToString(std::string_view spec) const {
  switch (kind_) {
    // Booleans and strings ignore the spec.
    case Kind::Bool: return ToText(i_ != 0);
    case Kind::String: return std::string(s_);
    // 7 and 15 are the exponents from which the default text turns scientific: a float of 9999999
    // prints in full, while 1e7 prints 1E+07.
    case Kind::Float: return FloatingText(f_, spec, 7);
    case Kind::Double: return FloatingText(d_, spec, 15);
    case Kind::Int:
      return IntegerText(FromInt(i_), static_cast<uint64_t>(i_), i_ >= INT32_MIN && i_ <= INT32_MAX, spec);
    case Kind::UInt: return IntegerText(FromUnsigned(u_, false), u_, u_ <= UINT32_MAX, spec);
  }
  return {};
}

// Works in one pass from left to right. Inserted text is not scanned again, so braces inside an
// argument are printed as they are.
std::string FormatV(std::string_view format, const FormatArg* args, size_t count) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    char c = format[i];
    if (c == '}') {
      // "}}" is one brace; a lone one is kept as written.
      out.push_back('}');
      i += (i + 1 < n && format[i + 1] == '}') ? 2 : 1;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < n && format[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    // A placeholder: {index[,alignment][:spec]}. Anything else is left as written.
    size_t p = i + 1;
    auto skipBlanks = [&] {
      while (p < n && format[p] == ' ') ++p;
    };
    bool ok = true;
    size_t index = 0;
    if (p >= n || !IsDigit(format[p])) ok = false;
    while (ok && p < n && IsDigit(format[p])) {
      index = index * 10 + static_cast<size_t>(format[p] - '0');
      // The limit stops the parse long before the index could overflow; the width below is bounded
      // in the same way.
      if (index > 1000000) ok = false;
      ++p;
    }
    int width = 0;
    if (ok) {
      skipBlanks();
      if (p < n && format[p] == ',') {
        ++p;
        skipBlanks();
        bool neg = false;
        if (p < n && format[p] == '-') {
          neg = true;
          ++p;
        }
        if (p >= n || !IsDigit(format[p])) ok = false;
        while (ok && p < n && IsDigit(format[p])) {
          width = width * 10 + (format[p] - '0');
          if (width > 100000) ok = false;
          ++p;
        }
        if (neg) width = -width;
        skipBlanks();
      }
    }
    std::string_view spec;
    if (ok && p < n && format[p] == ':') {
      // The spec ends at the first brace of either kind. An opening one makes the placeholder
      // malformed, so a spec can not contain braces.
      size_t start = ++p;
      while (p < n && format[p] != '}' && format[p] != '{') ++p;
      spec = format.substr(start, p - start);
    }
    // With one argument, "{5}" comes out unchanged: the brace is written here and the rest is read
    // as plain text. The index check also keeps `args` untouched when count is 0.
    if (!ok || p >= n || format[p] != '}' || index >= count) {
      // Malformed or beyond the arguments: keep the brace and go on after it.
      out.push_back('{');
      ++i;
      continue;
    }
    std::string text = args[index].ToString(spec);
    if (width != 0) Pad(text, width);
    out += text;
    i = p + 1;
  }
  return out;
}

std::string ToText(float v) { return FormatArg(v).ToString({}); }
std::string ToText(double v) { return FormatArg(v).ToString({}); }
std::string ToText(bool v) { return v ? "True" : "False"; }
std::string ToText(int64_t v) { return std::to_string(v); }

namespace {

// Decodes one code point; invalid or truncated input yields U+FFFD for one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  // The caller must pass i < s.size(). Each path moves `i` forward by at least one byte, so loops
  // over the text end.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  // Smallest code point that needs this length; a lower result is an overlong form, such as C0 80
  // for zero.
  char32_t min;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { ++i; return 0xFFFD; }
  if (i + static_cast<size_t>(len) > s.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = b(i + static_cast<size_t>(k));
    // Only the first byte is skipped, so decoding resumes at the very next byte and a valid
    // character after a broken one is kept.
    if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += static_cast<size_t>(len);
  return cp;
}

// Picks the shortest form by range. It checks nothing itself; ToUtf8 replaces lone surrogates
// before calling it.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Counts with the same decoder as ToUtf16, so it equals that result's length, replacement
// characters included.
size_t Utf16Length(std::string_view utf8) {
  size_t count = 0;
  size_t i = 0;
  while (i < utf8.size()) count += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
  return count;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result, since no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    // A high surrogate counts only with a low one right after it, and then both units are
    // consumed. A lone one becomes U+FFFD, which takes up one unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;  // unpaired surrogate
    }
    AppendUtf8(out, u);
  }
  return out;
}

// Changes A to Z only. Bytes of multi-byte characters fall outside that range, so UTF-8 stays
// intact.
std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Folds ASCII letters only; other bytes must match exactly, so "É" and "é" differ.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ToHex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // The high half comes first: byte 0xAF gives "af". IsValidId in device.cpp relies on the
    // lower-case digits.
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8SequenceAt(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
  // C0 and C1 could only start overlong forms and F5 upwards would exceed U+10FFFF, so they fall
  // through to 0. The second byte's bounds exclude the remaining bad ranges without decoding.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((at(i + k) & 0xc0) != 0x80) return 0;
  return len;
}
}  // namespace

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Escapes control characters, backslashes and invalid bytes, and keeps valid multi-byte
// characters. maxBytes limits the input read, not the output: one byte can become four, as in
// "\x01".
std::string ForLog(std::string_view outside, size_t maxBytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(outside.size(), maxBytes) + 8);
  size_t i = 0;
  for (; i < outside.size() && i < maxBytes;) {
    auto c = static_cast<unsigned char>(outside[i]);
    size_t n = Utf8SequenceAt(outside, i);
    if (n > 1) {
      // Stops before a character that would cross the limit instead of cutting it in half.
      if (i + n > maxBytes) break;
      out.append(outside.substr(i, n));
      i += n;
      continue;
    }
    // The backslash is escaped too, so a literal "\n" in the input can be told from a real line
    // break.
    if (n == 1 && c >= 0x20 && c != 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    ++i;
  }
  // Counts input bytes left out: ten plain letters with a limit of 4 give four letters and "...(+6
  // bytes)".
  if (i < outside.size()) out += Format("...(+{0} bytes)", outside.size() - i);
  return out;
}

}  // namespace engine
