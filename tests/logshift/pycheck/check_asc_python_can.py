"""ASC files written by liblogshift, read back by python-can's ASCReader with
absolute time stamps; and ASC written by python-can, read by liblogshift.

usage: check_asc_python_can.py <work folder> <conversion program...>
The conversion program may be preceded by the program that runs it (the
emulator of a cross build). Exits 77 (skipped) when python-can is not installed.
"""
import datetime
import os
import shutil
import subprocess
import sys

try:
    import can
except Exception:  # pragma: no cover - depends on the machine
    print("python-can not available: skipped")
    sys.exit(77)

WORK = sys.argv[1]
TOOL = sys.argv[2:]
FAILURES = []


def check(condition, text):
    if not condition:
        FAILURES.append(text)
        print("FAIL:", text)


def convert(conversion, src, dst):
    result = subprocess.run(TOOL + [str(conversion), src, dst], capture_output=True, text=True, timeout=60)
    return result.returncode


def write(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w", newline="") as handle:
        handle.write(text)
    return path


def read_asc(path):
    with can.ASCReader(path, relative_timestamp=False) as reader:
        return list(reader)


def expect_frames(path, start, frames, label):
    try:
        messages = read_asc(path)
    except Exception as error:  # a header python-can rejects
        check(False, "%s: python-can could not read %s: %r" % (label, path, error))
        return
    check(len(messages) == len(frames), "%s: %d frames, expected %d" % (label, len(messages), len(frames)))
    for message, (offset, channel, can_id, extended, rx, data) in zip(messages, frames):
        expected_time = start.timestamp() + offset
        check(abs(message.timestamp - expected_time) < 1e-5,
              "%s: time %.6f, expected %.6f" % (label, message.timestamp, expected_time))
        check(message.channel == channel - 1, "%s: channel %r" % (label, message.channel))
        check(message.arbitration_id == can_id, "%s: id %X" % (label, message.arbitration_id))
        check(message.is_extended_id == extended, "%s: extended %r" % (label, message.is_extended_id))
        check(message.is_rx == rx, "%s: rx %r" % (label, message.is_rx))
        check(bytes(message.data) == bytes(data), "%s: data %s" % (label, bytes(message.data).hex()))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)

    # Data log written at midnight (the data log's hour 0) -> ASC "12:05:07 am".
    rows = [
        "%-20s, %-10s, %-5s, %-15s, %-15s, %s" % ("Channel 2", "DWCAN", "Rx", "1500000", "07 E8 ", "02 01 00 "),
        "%-20s, %-10s, %-5s, %-15s, %-15s, %s" % ("J1962 Pins 0x060E", "DWCAN", "Tx", "2250000", "18 DA F1 10 ",
                                                 "01 02 03 04 05 06 07 08 "),
    ]
    csv = write("midnight.csv", "Opening Log File. Current time is  0:05:07 AM - 12/14/2021\n"
                "C:\\lib.dll Version 1.0\n" + "\n".join(rows) + "\n")
    asc = os.path.join(WORK, "midnight.asc")
    check(convert(10, csv, asc) == 0, "CSV to ASC failed")
    expect_frames(asc, datetime.datetime(2021, 12, 14, 0, 5, 7),
                  [(1.5, 2, 0x7E8, False, True, [2, 1, 0]),
                   (2.25, 1, 0x18DAF110, True, False, [1, 2, 3, 4, 5, 6, 7, 8])], "midnight CSV")

    # A data log written by the suite's own logger (tests/logshift/data): two
    # sessions, the first opened at midnight; the ISO 15765 row is skipped.
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data", "datalog_real.csv")
    asc = os.path.join(WORK, "datalog_real.asc")
    check(convert(10, real, asc) == 0, "real data log to ASC failed")
    expect_frames(asc, datetime.datetime(2021, 12, 14, 0, 5, 7),
                  [(1.0, 1, 0x7DF, False, False, [2, 1, 0]),
                   (1.012345, 1, 0x7E8, False, True, [6, 0x41, 0, 0xBE, 0x3F, 0xA8, 0x13]),
                   (1.5, 1, 0x18DAF110, True, True, [3, 0x41, 0x0D, 0x20]),
                   (2.0, 2, 0x621, True, False, []),
                   (4294.967295, 1, 0x18FEF100, True, True, [0xFF] * 8),
                   (5.0, 2, 0x7E9, False, True, [2, 1, 0])], "real data log")

    # Trigger logs at noon and in the afternoon -> "12:00:00 pm", "3:05:07 pm".
    for name, clock, start in (("noon", "12:0:0", datetime.datetime(2022, 6, 1, 12, 0, 0)),
                               ("afternoon", "15:5:7", datetime.datetime(2022, 6, 1, 15, 5, 7))):
        trig = write(name + ".log", "Trigger occurred at %s on 6/1/2022 (0)\n\nTrigger  0\n"
                     "Chan 1     150000  Rx  07 e8   02 01 00\n"
                     "Chan 2    2500000  Tx  18 da f1 10   11 22\n"
                     "End of log file" % clock)
        asc = os.path.join(WORK, name + ".asc")
        check(convert(1, trig, asc) == 0, "trigger to ASC failed (%s)" % name)
        expect_frames(asc, start, [(1.5, 1, 0x7E8, False, True, [2, 1, 0]),
                                   (25.0, 2, 0x18DAF110, True, False, [0x11, 0x22])], name)

    # ASC written by python-can (upper-case AM/PM, fractional seconds) -> trigger
    # log -> ASC, read again by python-can.
    source = os.path.join(WORK, "from_python_can.asc")
    sent = [can.Message(timestamp=1000.0, arbitration_id=0x7E8, data=[2, 1, 0], channel=0, is_extended_id=False),
            can.Message(timestamp=1001.5, arbitration_id=0x18DAF110, data=[1, 2, 3, 4, 5, 6, 7, 8], channel=1,
                        is_extended_id=True, is_rx=False)]
    # python-can cuts the header's microseconds to three digits with
    # str.replace, which also takes the same three digits out of the rest of
    # the line (microseconds ending in 202 turn the year 2026 into 6). Such a
    # file is written again: its header is python-can's fault, not a case.
    start = None
    for _ in range(10):
        writer = can.ASCWriter(source)
        for message in sent:
            writer.on_message_received(message)
        writer.stop()
        with open(source) as handle:
            date_line = handle.readline().strip()
        try:
            start = datetime.datetime.strptime(date_line[len("date "):],
                                               "%a %b %d %I:%M:%S.%f %p %Y").replace(microsecond=0)
            break
        except ValueError:
            continue
    check(start is not None, "python-can wrote no readable date line")
    if start is None:
        return 1
    trig = os.path.join(WORK, "from_python_can.log")
    check(convert(4, source, trig) == 0, "python-can ASC to trigger failed")
    with open(trig) as handle:
        first = handle.readline().strip()
    wanted = "Trigger occurred at %d:%d:%d on %d/%d/%d (0)" % (start.hour, start.minute, start.second, start.month,
                                                               start.day, start.year)
    check(first == wanted, "trigger header %r, expected %r" % (first, wanted))
    again = os.path.join(WORK, "from_python_can_again.asc")
    check(convert(1, trig, again) == 0, "trigger to ASC (second leg) failed")
    expect_frames(again, start, [(0.0, 1, 0x7E8, False, True, [2, 1, 0]),
                                 (1.5, 2, 0x18DAF110, True, False, [1, 2, 3, 4, 5, 6, 7, 8])], "python-can chain")

    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("all python-can checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
