"""date: output formats, the TIME forms, -r, -u, -D, -I, -R and bad command lines.

The clock is never set here; the refusal path of setting it is in tests/system.
Where our layout equals GNU date's, the output is compared with `date -d @N +FMT`
under TZ=UTC0; the rows of DIFFERS say where it deliberately does not.
"""
import os
import subprocess

from harness import Case, Re, check, finish, run, run_cases, write_file

UTC = {"TZ": "UTC0", "LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
# Central European time as a POSIX rule, so the test needs no zone files.
CET = dict(UTC, TZ="CET-1CEST,M3.5.0,M10.5.0/3")

STAMP = 1577934245   # 2020-01-02 03:04:05 UTC, a Thursday
SUMMER = 1593597600  # 2020-07-01 10:00:00 UTC, 12:00 in CET summer time

# Every run goes without CAP_SYS_TIME, so that no fault can move this machine's clock.
NO_CLOCK = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time", "--"] \
    if os.geteuid() == 0 else []


def Date(name, args, wrap=(), **kw):
    return Case(name, "date", args, wrap=NO_CLOCK + list(wrap) or None, **kw)


def with_mtime(seconds):
    """A setup that creates the file f with this modification time."""
    def setup(tmp):
        write_file(tmp + "/f", "")
        os.utime(tmp + "/f", (seconds, seconds))
    return setup


def gnu_date(seconds, *args, env=UTC):
    return subprocess.run(["/usr/bin/date", "-d", "@%d" % seconds] + list(args), env=env,
                          stdout=subprocess.PIPE, check=True).stdout


# Conversions whose text GNU date and the C library's strftime agree on.
FORMATS = ["%a %A %b %B %h", "%c", "%C %y %Y %G %g", "%d %e %j %m", "%D %F %x", "%H %I %k %l",
           "%M %S %s", "%p %P %r %R %T %X", "%u %w %U %V %W", "%z %Z", "%n%t%%",
           "%-d %_m %05Y %^a", "literal text"]
TIMES = [0, 1, STAMP, 951782400, 978307199, 2147483647, -86400 * 365 - 1]

# Every format and time through -r, against GNU date on the same instant.
cases = []
for seconds in TIMES:
    for i, fmt in enumerate(FORMATS):
        cases.append(Date("gnu_format_%d_at_%d" % (i, seconds), ["-r", "f", "+" + fmt],
                          env=UTC, setup=with_mtime(seconds), out=gnu_date(seconds, "+" + fmt)))
run_cases(cases)

# The built-in layouts that equal GNU date's; the zone is the only thing that may differ.
run_cases([
    Date("default_layout_as_gnu", ["-r", "f"], env=UTC, setup=with_mtime(STAMP),
         out=gnu_date(STAMP)),
    Date("rfc2822_as_gnu", ["-R", "-r", "f"], env=UTC, setup=with_mtime(STAMP),
         out=gnu_date(STAMP, "-R")),
    Date("iso_date_as_gnu", ["-I", "-r", "f"], env=UTC, setup=with_mtime(STAMP),
         out=gnu_date(STAMP, "-I")),
    Date("iso_date_word_as_gnu", ["-Idate", "-r", "f"], env=UTC, setup=with_mtime(STAMP),
         out=gnu_date(STAMP, "-Idate")),
])

# Where the layout deliberately differs from GNU date: the ISO zone has no colon
# ("%z"), and with -u both -I and -R show the zone name ("%Z") instead of an offset.
DIFFERS = [
    ("iso_hours", ["-Ihours"], {}, "2020-01-02T03+0000\n", "2020-01-02T03+00:00\n"),
    ("iso_minutes", ["-Iminutes"], {}, "2020-01-02T03:04+0000\n", "2020-01-02T03:04+00:00\n"),
    ("iso_seconds", ["-Iseconds"], {}, "2020-01-02T03:04:05+0000\n", "2020-01-02T03:04:05+00:00\n"),
    ("iso_seconds_utc_name", ["-u", "-Iseconds"], {}, "2020-01-02T03:04:05UTC\n",
     "2020-01-02T03:04:05+00:00\n"),
    ("rfc2822_utc_name", ["-u", "-R"], {}, "Thu, 02 Jan 2020 03:04:05 UTC\n",
     "Thu, 02 Jan 2020 03:04:05 +0000\n"),
    ("iso_seconds_summer_offset", ["-Iseconds"], {"seconds": SUMMER, "env": CET},
     "2020-07-01T12:00:00+0200\n", "2020-07-01T12:00:00+02:00\n"),
]
for name, args, more, ours, theirs in DIFFERS:
    seconds, env = more.get("seconds", STAMP), more.get("env", UTC)
    gnu_args = [a for a in args if a != "-u"]
    check("gnu_differs_" + name, gnu_date(seconds, *gnu_args, env=env) == theirs.encode(),
          "GNU date now prints %r" % gnu_date(seconds, *gnu_args, env=env))
    run_cases([Date(name, args + ["-r", "f"], env=env, setup=with_mtime(seconds),
                    out=ours)])

SHOW = "+%Y-%m-%d %H:%M:%S"
# TIME forms, applied to the day of f (2020-01-02 03:04:05 UTC).
PARSED = [
    ("hours_minutes", "12:34", "2020-01-02 12:34:00"),
    ("hours_minutes_seconds", "12:34:56", "2020-01-02 12:34:56"),
    ("month_day_time", "03.04-05:06", "2020-03-04 05:06:00"),
    ("month_day_time_seconds", "03.04-05:06:07", "2020-03-04 05:06:07"),
    ("dotted_full_date", "2021.05.06-07:08", "2021-05-06 07:08:00"),
    ("dashed_full_date", "2021-05-06 07:08", "2021-05-06 07:08:00"),
    ("dashed_full_date_seconds", "2021-05-06 07:08:09", "2021-05-06 07:08:09"),
    ("minutes_only", "45", "2020-01-02 00:45:00"),
    ("minutes_seconds", "45.30", "2020-01-02 00:45:30"),
    ("hhmm", "1234", "2020-01-02 12:34:00"),
    ("ddhhmm", "151234", "2020-01-15 12:34:00"),
    ("mmddhhmm", "01020304", "2020-01-02 03:04:00"),
    ("mmddhhmm_seconds", "01020304.59", "2020-01-02 03:04:59"),
    ("full_year_digits", "202001020304", "2020-01-02 03:04:00"),
    ("full_year_digits_seconds", "199912312359.59", "1999-12-31 23:59:59"),
    # Two-digit years: 69..99 are 19xx, 00..68 are 20xx.
    ("two_digit_year_99", "9901020304.05", "1999-01-02 03:04:05"),
    ("two_digit_year_69", "6901020304", "1969-01-02 03:04:00"),
    ("two_digit_year_00", "0001020304", "2000-01-02 03:04:00"),
    ("two_digit_year_37", "3701020304", "2037-01-02 03:04:00"),
    # Fields are not range-checked; mktime carries them over.
    ("minutes_carry", "1275", "2020-01-02 13:15:00"),
    ("month_13_carries", "13010000", "2021-01-01 00:00:00"),
]
run_cases([Date("parses_" + name, ["-r", "f", "-d", text, SHOW], env=UTC,
                setup=with_mtime(STAMP), out=out + "\n") for name, text, out in PARSED])

INVALID = ["1234x", "123", "1234567", "12:3x", "12:34:5x", "12:34:", "12:34.5", "x", "",
           "01.02.03", "2020-01-02", "12.3x", "1234.", "1234.5.6", "12:34:56 x"]
run_cases([Date("rejects_%r" % text, ["-d", text], env=UTC, status=1,
                err="date: invalid date '%s'\n" % text) for text in INVALID])

usage = Re(rb"\nUsage: date ")
run_cases([
    # -u takes the zone of the output and of TIME from UTC, whatever TZ says.
    Date("utc_overrides_zone", ["-u", "-r", "f"], env=CET, setup=with_mtime(0),
         out="Thu Jan  1 00:00:00 UTC 1970\n"),
    Date("utc_applies_to_time", ["-u", "-d", "202007011200", "+%s %Z"], env=CET,
         out="1593604800 UTC\n"),
    # A summer TIME read on a winter day still gets the summer offset.
    Date("time_in_summer_from_winter", ["-r", "f", "-d", "07011200", "+%s %Z"],
         env=CET, setup=with_mtime(STAMP), out="%d CEST\n" % SUMMER),
    Date("local_zone_shown", ["-r", "f"], env=CET, setup=with_mtime(STAMP),
         out="Thu Jan  2 04:04:05 CET 2020\n"),
    Date("parse_format", ["-D", "%Y%m%d", "-d", "20200102", SHOW], env=UTC,
         out="2020-01-02 00:00:00\n"),
    Date("parse_format_keeps_other_fields", ["-r", "f", "-D", "%H", "-d", "17", SHOW],
         env=UTC, setup=with_mtime(STAMP), out="2020-01-02 17:00:00\n"),
    Date("parse_format_no_match", ["-D", "%Y-%m", "-d", "x2020"], env=UTC, status=1,
         err="date: invalid date 'x2020'\n"),
    Date("shown_time_with_iso", ["-u", "-Iminutes", "-d", "202001020304"], env=UTC,
         out="2020-01-02T03:04UTC\n"),
    Date("full_stamp_format", ["-r", "f", "+%f"], env=UTC, setup=with_mtime(STAMP),
         out="2020.01.02-03:04:05\n"),
    Date("full_stamp_replaces_whole_format", ["-r", "f", "+%fxyz %H"], env=UTC,
         setup=with_mtime(STAMP), out="2020.01.02-03:04:05\n"),
    Date("empty_format_prints_empty_line", ["+"], env=UTC, out="\n"),
    Date("format_without_conversions", ["+plain"], env=UTC, out="plain\n"),
    Date("long_format_fits_buffer", ["-r", "f", "+" + "x" * 4000 + "%Y"], env=UTC,
         setup=with_mtime(STAMP), out="x" * 4000 + "2020\n"),
    Date("now_is_now", ["+%Y"], env=UTC, out=Re(rb"^20\d\d\n$")),
    Date("missing_reference", ["-r", "nosuch"], env=UTC, status=1,
         err="date: can't stat 'nosuch': No such file or directory\n"),
    Date("iso_bad_precision", ["-Ifoo"], env=UTC, status=1, err=usage),
    Date("iso_bad_precision_with_format", ["-Ifoo", "+%Y"], env=UTC, status=1, err=usage),
    Date("format_wins_over_iso", ["-Iseconds", "-r", "f", "+%Y"], env=UTC,
         setup=with_mtime(STAMP), out="2020\n"),
    Date("show_and_set_exclude", ["-d", "12:00", "-s", "12:00"], env=UTC, status=1,
         err=usage),
    Date("iso_and_rfc_exclude", ["-R", "-I"], env=UTC, status=1, err=usage),
    Date("operand_after_show", ["-d", "12:00", "12:00"], env=UTC, status=1, err=usage),
    Date("format_not_first", ["-d", "12:00", "x", "+%Y"], env=UTC, status=1, err=usage),
    Date("two_formats", ["+%Y", "+%m", "-d", "12:00"], env=UTC, status=1, err=usage),
    Date("unknown_option", ["-x"], env=UTC, status=1, err=Re(rb"\nUsage: date ")),
    Date("write_error", ["+%Y"], env=UTC, status=1,
         wrap=["sh", "-c", 'exec "$0" "$@" >/dev/full'],
         err="date: standard output: No space left on device\n"),
])

# TIME with -u read back as seconds agrees with GNU date for the same instant.
for seconds in TIMES:
    text = subprocess.run(["/usr/bin/date", "-u", "-d", "@%d" % seconds, "+%Y%m%d%H%M.%S"],
                          stdout=subprocess.PIPE, check=True, env=UTC).stdout.decode().strip()
    r = run("date", "-u", "-d", text, "+%s", env=UTC, wrap=NO_CLOCK or None)
    check("round_trip_%d" % seconds, r.status == 0 and r.out == b"%d\n" % seconds, repr(r))
finish()
