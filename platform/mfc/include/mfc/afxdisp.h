// A date and time value with a validity status, read from texts in the user's
// locale: the value a list sorts its time columns by.
#pragma once

#include "mfc/wintypes.h"

// A length of time in days (fractions for the time of day).
class AFX_API COleDateTimeSpan {
public:
    COleDateTimeSpan() = default;
    explicit COleDateTimeSpan(double days) : m_span(days) {}
    COleDateTimeSpan(long days, int hours, int minutes, int seconds);
    double GetTotalDays() const { return m_span; }
    double GetTotalSeconds() const { return m_span * 86400.0; }
    double m_span = 0.0;
};

// Days since 30 December 1899 at midnight, the time of day as the fraction: the zero
// date is that day, and a time of day read without a date lies on it.
class AFX_API COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1 };

    // The zero date, valid.
    COleDateTime() = default;
    // From a calendar date and time; invalid when a part is out of its range.
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // Reads the text in the user's locale: the locale's short or long date and time
    // forms (each alone too), ISO 8601, or a bare time of day ("H:mm", "H:mm:ss") on
    // the zero date. On failure the value becomes invalid and false is returned.
    bool ParseDateTime(LPCTSTR text);

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    COleDateTimeSpan operator-(const COleDateTime &other) const { return COleDateTimeSpan(m_dt - other.m_dt); }
    COleDateTime operator+(const COleDateTimeSpan &span) const {
        COleDateTime r(*this);
        r.m_dt += span.m_span;
        return r;
    }
    COleDateTime &operator+=(const COleDateTimeSpan &span) {
        m_dt += span.m_span;
        return *this;
    }
    bool operator<(const COleDateTime &other) const { return m_dt < other.m_dt; }
    bool operator>(const COleDateTime &other) const { return m_dt > other.m_dt; }
    bool operator==(const COleDateTime &other) const { return m_dt == other.m_dt && m_status == other.m_status; }

    double m_dt = 0.0;
    DateTimeStatus m_status = valid;
};
