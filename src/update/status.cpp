// The status file and its two display lines.
#include "update/status.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "base/text.h"
#include "config/private_file.h"
#include "protocol/json.h"
#include "update/update.h"

namespace update {

namespace {

namespace chr = std::chrono;

// The file's form: the time as text.
struct statusRecord {
  std::string Version, State, Latest, CheckedAt, Error;
};

template <class V>
void jsonMembers(V& v, statusRecord& r) {
  v.Member("version", r.Version, protocol::json::Always);
  v.Member("state", r.State, protocol::json::Always);
  v.Member("latest", r.Latest);
  v.Member("checked_at", r.CheckedAt);
  v.Member("error", r.Error);
}

std::string two(int v) {
  char b[12];  // room for any int, though v is a day, month, hour or minute
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

bool digits(std::string_view s, size_t n, int& out) {
  if (s.size() < n) return false;
  out = 0;
  for (size_t i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatTime(SysTime t) {
  auto ns = chr::time_point_cast<chr::nanoseconds>(t);
  auto day = chr::floor<chr::days>(ns);
  chr::year_month_day ymd(day);
  chr::hh_mm_ss hms(chr::duration_cast<chr::nanoseconds>(ns - day));
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = b;
  long long frac = hms.subseconds().count();
  if (frac != 0) {
    std::snprintf(b, sizeof b, ".%09lld", frac);
    std::string f = b;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::optional<SysTime> parseTime(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s.substr(5), 2, mo) || s[7] != '-' ||
      !digits(s.substr(8), 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s.substr(11), 2, h) || s[13] != ':' ||
      !digits(s.substr(14), 2, mi) || s[16] != ':' || !digits(s.substr(17), 2, sec))
    return std::nullopt;
  s.remove_prefix(19);
  long long frac = 0;
  if (!s.empty() && s[0] == '.') {
    size_t n = 1;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') n++;
    if (n == 1 || n > 10) return std::nullopt;
    std::string f(s.substr(1, n - 1));
    f.resize(9, '0');
    std::from_chars(f.data(), f.data() + 9, frac);
    s.remove_prefix(n);
  }
  int offset = 0;  // minutes east of UTC
  if (s == "Z" || s == "z") {
  } else if (s.size() == 6 && (s[0] == '+' || s[0] == '-') && s[3] == ':') {
    int oh, om;
    if (!digits(s.substr(1), 2, oh) || !digits(s.substr(4), 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * (s[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(mo)), chr::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  chr::sys_seconds secs = chr::sys_days(ymd) + chr::hours(h) + chr::minutes(mi - offset) + chr::seconds(sec);
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
  constexpr auto limit = chr::duration_cast<chr::seconds>(SysTime::duration::max()) - chr::seconds(1);
  if (secs.time_since_epoch() > limit || secs.time_since_epoch() < -limit) return std::nullopt;
  return chr::time_point_cast<SysTime::duration>(secs) + chr::duration_cast<SysTime::duration>(chr::nanoseconds(frac));
}

std::string encodeStatus(const Status& s) {
  statusRecord r{s.Version, s.State, s.Latest, s.CheckedAt ? formatTime(*s.CheckedAt) : "", s.Error};
  return protocol::json::Encode(r);
}

base::Result<Status> decodeStatus(std::string_view json) {
  auto r = protocol::json::Decode<statusRecord>(json);
  if (!r) return base::Fail(r.error());
  Status s{r->Version, r->State, r->Latest, std::nullopt, r->Error};
  if (!r->CheckedAt.empty()) {
    s.CheckedAt = parseTime(r->CheckedAt);
    if (!s.CheckedAt) return base::Fail("json: checked_at: not an RFC 3339 time");
  }
  return s;
}

base::Result<Status> ReadStatus(const std::string& path) {
  std::ifstream f(base::PathOf(path), std::ios::binary);
  if (!f) return base::Fail("open " + path + ": cannot read");
  std::string buf(kMaxStatusFile + 1, '\0');
  f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<size_t>(f.gcount()));
  if (buf.size() > kMaxStatusFile) return base::Fail("update status too large");
  return decodeStatus(buf);
}

base::Status WriteStatus(const std::string& path, const Status& s) {
  std::string tmp = path + ".tmp";
  config::removeQuietly(tmp);
  auto f = config::createNew(tmp);
  if (!f) return base::Fail(f.error());
  base::Status st = f->Write(encodeStatus(s));
  auto closed = f->Close();
  if (st && !closed) st = closed;
  if (st) st = config::renameReplace(tmp, path);
  if (!st) config::removeQuietly(tmp);
  return st;
}

Status Resume(const std::string& running, const Status& previous) {
  if (previous.State == "current" && previous.CheckedAt && !Newer(previous.Latest, running))
    return Status{running, "current", running, previous.CheckedAt, ""};
  return Status{running, "pending", "", std::nullopt, ""};
}

std::tm UTCZone(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  gmtime_s(&out, &t);
#else
  gmtime_r(&t, &out);
#endif
  return out;
}

std::tm LocalZone(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

std::string clean(std::string_view text, size_t max) {
  std::string s;
  for (size_t i = 0; i < text.size();) {
    size_t n = std::max<size_t>(1, base::UTF8Length(text, i));  // a stray byte counts as one
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 1 && (c < 0x20 || c == 0x7F)) s += ' ';
    else s.append(text.substr(i, n));
    i += n;
  }
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  s = s.substr(b, s.find_last_not_of(' ') - b + 1);
  if (base::CodePoints(s) <= max) return s;
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < s.size() && kept < max - 1; kept++) {
    size_t n = std::max<size_t>(1, base::UTF8Length(s, i));
    out.append(s, i, n);
    i += n;
  }
  return out + "…";
}

std::pair<std::string, std::string> Lines(const Status& s, const Zone& zone) {
  std::string label = "Version " + clean(s.Version, 32);
  std::string when;
  if (s.CheckedAt) {
    std::tm t = zone(std::chrono::system_clock::to_time_t(
        chr::floor<chr::seconds>(*s.CheckedAt)));
    when = two(t.tm_mday) + "." + two(t.tm_mon + 1) + ". " + two(t.tm_hour) + ":" + two(t.tm_min);
  }
  if (s.State == "failed") {
    std::string second;
    if (!when.empty()) second = "Letzter Versuch: " + when;
    std::string err = clean(s.Error, 80);
    if (!err.empty()) second = second.empty() ? err : second + " – " + err;
    return {label + " – Update-Prüfung fehlgeschlagen", second};
  }
  if (s.State == "current") return {label + " – aktuell", when.empty() ? "" : "Zuletzt geprüft: " + when};
  if (s.State == "checking") return {label + " – suche nach Updates …", ""};
  if (s.State == "disabled") return {label + " – automatische Updates deaktiviert", ""};
  if (s.State == "installing") return {"Update auf " + clean(s.Latest, 32) + " wird installiert …", "Installiert: " + label};
  return {label + " – Update-Prüfung ausstehend", ""};
}

}  // namespace update
