/*
 * Converts between calendar fields and day-count stamps through chrono's day arithmetic. Both
 * directions take the fraction as time after midnight, even in negative stamps, so they must
 * change together.
 */
#include "imageio/tga/TgaFormat.h"

#include <chrono>
#include <cmath>

namespace vellora {

namespace {

using namespace std::chrono;

constexpr int DaysFrom1899To1970 = 25569;
constexpr double SecondsPerDay = 86400.0;

} // namespace

// Stamp is written only on success, so the TGA reader's preset date survives a blank or impossible
// one.
bool TgaEncodeDate(const TTgaDateTime& F, double& Stamp) {
  if (F.Year < 1 || F.Year > 2499 || F.Month < 1 || F.Month > 12 || F.Day < 1 || F.Day > 31 ||
      F.Hour < 0 || F.Hour >= 24 || F.Minute < 0 || F.Minute >= 60 || F.Second < 0 ||
      F.Second >= 60)
    return false;
  const year_month_day Date{year(F.Year), month(unsigned(F.Month)), day(unsigned(F.Day))};
  if (!Date.ok()) return false; // 31 April and the like
  const double Days = double(sys_days(Date).time_since_epoch().count() + DaysFrom1899To1970);
  const double Time = (F.Hour * 3600 + F.Minute * 60 + F.Second) / SecondsPerDay;
  // Before the epoch the time of day still counts forward from midnight.
  Stamp = Days < 0 ? Days - Time : Days + Time;
  return true;
}

bool TgaDecodeDate(double Stamp, TTgaDateTime& F) {
  // 1 January of year 1 and 31 December 9999.
  if (!(Stamp > -693594.0 && Stamp < 2958466.0)) return false;
  // Truncation toward zero matches the encoder's sign rule: -1.25 gives day -1 and 0.25, 06:00 on
  // 29 December 1899.
  const double Days = std::trunc(Stamp);
  const long Seconds = std::lround(std::fabs(Stamp - Days) * SecondsPerDay);
  // Rounding can yield a full 86400 seconds, as 0.999999 does; the quotient carries that into the
  // next day.
  const sys_days Day{days(long(Days) - DaysFrom1899To1970 + Seconds / 86400)};
  const year_month_day Date(Day);
  const long InDay = Seconds % 86400;
  F = {int(unsigned(Date.month())), int(unsigned(Date.day())), int(Date.year()),
       int(InDay / 3600),           int(InDay / 60 % 60),      int(InDay % 60)};
  return true;
}

} // namespace vellora
