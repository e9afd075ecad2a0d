// Checks crv-convert's reports against schemas/crv-convert-report.schema.json with a real
// validator (python3-jsonschema), run as a program with its arguments as argv, never a shell.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Whether each report (host paths) matches the project's schema, in the order given, from one run
// of the validator; a failure's message names each member that does not match, or why the
// validator could not run.
std::vector<::testing::AssertionResult> ReportsMatchSchema(const std::vector<std::string>& reports);

inline ::testing::AssertionResult ReportMatchesSchema(const std::string& reportHostPath) {
    return ReportsMatchSchema({reportHostPath}).front();
}

// The host path of the report a crv-convert argument list names with --report (a Windows path
// of the current machine, or a host path); empty when it names none or it does not resolve.
std::string ReportNamedIn(const std::vector<std::string>& args);

bool ReportFileExists(const std::string& hostPath);

// Checks the report named by `args`, when the run wrote one.
inline void ExpectReportMatchesSchemaIfWritten(const std::vector<std::string>& args) {
    const std::string report = ReportNamedIn(args);
    if (!report.empty() && ReportFileExists(report)) {
        EXPECT_TRUE(ReportMatchesSchema(report));
    }
}
