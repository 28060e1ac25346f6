// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <cmath>
#include <cstdio>
#include <string>

// One JSON object of named figures, printed on one line for bench/run.py. Each real figure is
// written in the printf format it is given, so it keeps the digits it had as plain text; one
// that is not finite is written as null, since JSON has no inf or nan.
class JsonOut {
public:
    JsonOut &Int(const char *Name, long long Value) { return Field(Name, std::to_string(Value)); }
    JsonOut &Real(const char *Name, double Value, const char *Format = "%.6g")
    {
        if (!std::isfinite(Value)) return Field(Name, "null");
        char Text[64];
        std::snprintf(Text, sizeof Text, Format, Value);
        return Field(Name, Text);
    }
    void Print() const
    {
        std::printf("{%s}\n", FFields.c_str());
        std::fflush(stdout);
    }

private:
    JsonOut &Field(const char *Name, const std::string &Value)
    {
        FFields += (FFields.empty() ? "\"" : ", \"") + std::string(Name) + "\": " + Value;
        return *this;
    }
    std::string FFields;
};
