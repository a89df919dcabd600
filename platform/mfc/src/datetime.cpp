// Date and time values read in the user's locale.
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

#include <cmath>

#include "mfc/afxdisp.h"

namespace {

const QDate kZeroDate(1899, 12, 30);

double daysOf(const QDate &date, const QTime &time) {
    return static_cast<double>(kZeroDate.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

// Qt reads a two-digit year as 19xx; the desktop's window runs from 1930 to 2029.
QDate windowed(QDate date, const QString &format) {
    if (!date.isValid() || format.contains(QLatin1String("yyyy")) || !format.contains(QLatin1String("yy")))
        return date;
    return date.year() < 1930 ? date.addYears(100) : date;
}

// The calendar day and the milliseconds into it of a value (whole milliseconds).
void split(double dt, QDate *date, QTime *time) {
    const double ms = std::floor(dt * 86400000.0 + 0.5);
    const double days = std::floor(ms / 86400000.0);
    *date = kZeroDate.addDays(static_cast<qint64>(days));
    *time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms - days * 86400000.0));
}

// The toolkit reads a format's separators (all but its letters and quoted text) as they
// stand, spaces included: a text that lacks one of their characters cannot be read in
// that format, and is not tried, as a failed reading costs several times a good one.
bool mayRead(const QString &text, const QString &format) {
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetter() && !text.contains(c)) return false;
    }
    return true;
}

} // namespace

COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds)
    : m_span(static_cast<double>(days) + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0) {}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) {
        m_status = invalid;
        return;
    }
    m_dt = daysOf(date, time);
}

bool COleDateTime::ParseDateTime(LPCTSTR text) {
    m_status = invalid;
    if (text == nullptr) return false;
    const QString t = QString::fromLocal8Bit(text).trimmed();
    if (t.isEmpty()) return false;
    const QLocale locale; // the user's, unless the program chose another
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QString dtFormat = locale.dateTimeFormat(type);
        const QDateTime dt = mayRead(t, dtFormat) ? locale.toDateTime(t, dtFormat) : QDateTime();
        if (dt.isValid()) {
            m_dt = daysOf(windowed(dt.date(), dtFormat), dt.time());
            m_status = valid;
            return true;
        }
        const QString dFormat = locale.dateFormat(type);
        const QDate d = mayRead(t, dFormat) ? locale.toDate(t, dFormat) : QDate();
        if (d.isValid()) {
            m_dt = daysOf(windowed(d, dFormat), QTime(0, 0));
            m_status = valid;
            return true;
        }
        const QString tFormat = locale.timeFormat(type);
        const QTime tm = mayRead(t, tFormat) ? locale.toTime(t, tFormat) : QTime();
        if (tm.isValid()) {
            m_dt = daysOf(kZeroDate, tm);
            m_status = valid;
            return true;
        }
    }
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    if (iso.isValid()) {
        m_dt = daysOf(iso.date(), iso.time());
        m_status = valid;
        return true;
    }
    const QDate isoDate = QDate::fromString(t, Qt::ISODate);
    if (isoDate.isValid()) {
        m_dt = daysOf(isoDate, QTime(0, 0));
        m_status = valid;
        return true;
    }
    for (const char *format : {"H:mm", "H:mm:ss", "H:mm:ss.zzz"}) {
        const QTime tm = QTime::fromString(t, QLatin1String(format));
        if (tm.isValid()) {
            m_dt = daysOf(kZeroDate, tm);
            m_status = valid;
            return true;
        }
    }
    return false;
}

int COleDateTime::GetYear() const {
    QDate d;
    QTime t;
    split(m_dt, &d, &t);
    return d.year();
}
int COleDateTime::GetMonth() const {
    QDate d;
    QTime t;
    split(m_dt, &d, &t);
    return d.month();
}
int COleDateTime::GetDay() const {
    QDate d;
    QTime t;
    split(m_dt, &d, &t);
    return d.day();
}
int COleDateTime::GetHour() const {
    QDate d;
    QTime t;
    split(m_dt, &d, &t);
    return t.hour();
}
int COleDateTime::GetMinute() const {
    QDate d;
    QTime t;
    split(m_dt, &d, &t);
    return t.minute();
}
int COleDateTime::GetSecond() const {
    QDate d;
    QTime t;
    split(m_dt, &d, &t);
    return t.second();
}
