// Protects the error record, message composition, the ERROR line and the catalogue.
#include <gtest/gtest.h>

#include <set>

#include "diag/ErrorCatalogue.h"
#include "diag/ErrorReporter.h"
#include "platform/SystemError.h"
#include "support/LogCapture.h"

namespace {

// These tests feed codes, arguments and source locations to ErrorReporter::SetError and compare
// the stored record, the composed message and the logged line. The derived reporter sends its log
// to a LogCapture, so each test sees just the lines of its own object. A negative code is composed
// from the catalogue format or the system error text and logged once, while zero and positive
// codes read as OK and log nothing. The last test checks the catalogue table itself, which
// supplies those formats.
struct LoggedReporter : ErrorReporter {
    LogCapture log;
    LoggedReporter() { SetLogWriter(&log.Writer()); }
    // The log member is destroyed before the base class, so the writer is pointed back at the
    // base's own default log first; otherwise the base would be left with a dangling pointer.
    ~LoggedReporter() { SetLogWriter(&m_defaultLog); }
    std::vector<std::string> ErrorLines() const { return log.LinesWith(" ERROR | "); }
    LogWriter* DefaultLog() { return &m_defaultLog; }
};

TEST(ErrorReporter, NewObjectHoldsNoError) {
    LoggedReporter reporter;
    EXPECT_EQ(reporter.GetErrorCode(), 0);
    EXPECT_TRUE(reporter.log.Lines().empty());
    // The message is the text followed by the location in brackets; with no file recorded yet, the
    // part before the colon is empty.
    EXPECT_STREQ(reporter.GetErrorMessage(), "OK [:0]");
}

TEST(ErrorReporter, NegativeCodeComposesAndLogsOnce) {
    struct Case {
        int32_t nCode;
        std::string strArg1, strArg2;
        std::string strMessage;
    };
    // Arguments fill the placeholders in order and surplus ones are dropped. The trailing space of
    // "5000 " is kept, which gives two spaces before the bracket. A code outside the catalogue,
    // such as -10061, takes the system text for 10061 with the first argument appended directly
    // and the second ignored.
    const Case cases[] = {
        {ErrorCode::kReentryRefused, "ProtocolBase::OpenConnect", "",
         "Function reentry is not allowed: ProtocolBase::OpenConnect [transport_src:87]"},
        {ErrorCode::kNoConnection, "10.0.0.5", "5000 ",
         "No TCP connection could be built to IP:10.0.0.5 Port:5000  [transport_src:87]"},
        {ErrorCode::kGracefulClose, "ignored", "also ignored",
         "The connection has been gracefully closed. [transport_src:87]"},
        {ErrorCode::kLogFileCreateFailed, "x.log", "", "Failed to create log file \"x.log\" [transport_src:87]"},
        {-10061, "", "", platform::SystemErrorText(10061) + " [transport_src:87]"},
        {-10061, "q", "unused", platform::SystemErrorText(10061) + "q [transport_src:87]"},
        {-1, "", "", platform::SystemErrorText(1) + " [transport_src:87]"},
    };
    for (const Case& c : cases) {
        LoggedReporter reporter;
        // Only the part after the last backslash ends up in the location, so this path gives
        // transport_src:87.
        reporter.SetError(c.nCode, c.strArg1, c.strArg2, "C:\\velmorin\\transport_src", 87);
        EXPECT_EQ(reporter.GetErrorCode(), c.nCode);
        EXPECT_EQ(reporter.GetErrorMessage(), c.strMessage);
        auto lines = reporter.log.Entries();
        ASSERT_EQ(lines.size(), 1u) << c.nCode;
        EXPECT_EQ(LogCapture::Message(lines[0]), "ErrorCode=" + std::to_string(c.nCode) + " -> " + c.strMessage);
        EXPECT_NE(lines[0].find(" ERROR | "), std::string::npos);
    }
}

TEST(ErrorReporter, ZeroAndPositiveCodesLogNothingAndKeepTheFile) {
    LoggedReporter reporter;
    reporter.SetError(7, "a", "b", "x\\other_src", 12);
    // A code that is not negative stores the line but not the file: other_src is missing here and
    // just 12 appears.
    EXPECT_STREQ(reporter.GetErrorMessage(), "OK [:12]");
    reporter.SetError(ErrorCode::kGracefulClose, "", "", "x\\transport_src", 200);
    reporter.SetError(0, "", "", "y\\other_src", 85);
    EXPECT_EQ(reporter.GetErrorCode(), 0);
    // The file is still the one from the negative code before, while the line is already that of
    // the latest call.
    EXPECT_STREQ(reporter.GetErrorLocation(), "transport_src:85");
    EXPECT_STREQ(reporter.GetErrorMessage(), "OK [transport_src:85]");
    EXPECT_EQ(reporter.ErrorLines().size(), 1u);
}

TEST(ErrorReporter, LongMessageIsCutAndLocationStillFollows) {
    LoggedReporter reporter;
    const std::string strLong(3000, 'a');
    reporter.SetError(ErrorCode::kNoConnection, strLong, strLong, "f\\site", 9);
    const std::string strMessage = reporter.GetErrorMessage();
    const std::string strPrefix = "No TCP connection could be built to IP:";
    // The text before the location is cut at 1023 characters: the 39 of the fixed beginning and
    // 984 of the 3000 letters. The 9 characters of the location are added after the cut, so the
    // message has 1032.
    ASSERT_EQ(strMessage.size(), 1023u + std::string(" [site:9]").size());
    EXPECT_EQ(strMessage.substr(0, strPrefix.size()), strPrefix);
    EXPECT_EQ(strMessage.substr(1023), " [site:9]");
}

TEST(ErrorReporter, NegativeLineIsPrintedWithSign) {
    LoggedReporter reporter;
    reporter.SetError(ErrorCode::kGracefulClose, "", "", "f", -4);
    EXPECT_STREQ(reporter.GetErrorLocation(), "f:-4");
}

TEST(ErrorReporter, SaveRestoreAndCopyMoveTheRecordOnly) {
    LoggedReporter first;
    first.SetError(ErrorCode::kReentryRefused, "A", "", "f\\one", 1);
    first.SaveError();
    first.SetError(ErrorCode::kNoConnection, "B", "C", "f\\two", 2);
    first.RestoreError();
    EXPECT_EQ(first.GetErrorCode(), ErrorCode::kReentryRefused);
    EXPECT_STREQ(first.GetErrorMessage(), "Function reentry is not allowed: A [one:1]");

    // Copying an object onto itself must leave its record intact.
    first.CopyError(first);
    EXPECT_STREQ(first.GetErrorMessage(), "Function reentry is not allowed: A [one:1]");

    LoggedReporter second;
    second.SetError(ErrorCode::kGracefulClose, "", "", "f\\three", 3);
    // Gives the second object a saved record too, so that the restore further down can tell
    // whether CopyError carried it over.
    second.SaveError();
    first.CopyError(second);
    EXPECT_EQ(first.GetErrorCode(), ErrorCode::kGracefulClose);
    EXPECT_STREQ(first.GetErrorMessage(), "The connection has been gracefully closed. [three:3]");
    EXPECT_EQ(first.GetLogWriter(), &first.log.Writer());
    // The record saved at the start is restored a second time, so a restore does not use it up.
    first.RestoreError();  // its own saved record, not the other's
    EXPECT_EQ(first.GetErrorCode(), ErrorCode::kReentryRefused);
}

TEST(ErrorReporter, DefaultWriterRecordsButWritesNothing) {
    ErrorReporter reporter;
    // Capturing has to start before SetError, or a line written to stderr would go unnoticed.
    testing::internal::CaptureStderr();
    reporter.SetError(ErrorCode::kGracefulClose, "", "", "f", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reporter.GetErrorCode(), ErrorCode::kGracefulClose);
    EXPECT_EQ(reporter.GetLogWriter()->GetOutputRoutine(), nullptr);
}

TEST(ErrorCatalogue, HoldsSixtyUniqueRowsInTableOrder) {
    // The codes are compared by position and are not fully sorted: -6528105 comes before -6528104.
    const int32_t expected[] = {
        -6527001, -6527002, -6527003, -6528001, -6528002, -6528004, -6528005, -6528006, -6528101, -6528102,
        -6528103, -6528105, -6528104, -6528201, -6528202, -6528203, -6528205, -6528206, -6528301, -6528302,
        -6528303, -6528304, -6528305, -6528306, -6528307, -6528308, -6528309, -6528310, -6528313, -6528314,
        -6528315, -6528316, -6528317, -6528318, -6528319, -6528320, -6528321, -6528322, -6528323, -6528324,
        -6528325, -6528401, -6528402, -6528403, -6528405, -6528406, -6528501, -6528502, -6528503, -6528504,
        -6528505, -6528506, -6528507, -6528601, -6528602, -6528603, -6528604, -6528701, -6528702, -6528703,
    };
    // Stops the test on a wrong row count, since the loop below would otherwise read past the end
    // of a shorter table.
    ASSERT_EQ(g_nErrorCatalogueRows, 60u);
    for (size_t i = 0; i < 60; ++i) {
        EXPECT_EQ(g_ErrorCatalogue[i].nCode, expected[i]) << i;
        const std::string strFormat = g_ErrorCatalogue[i].szFormat;
        size_t nPlaceholders = 0;
        for (size_t at = strFormat.find('%'); at != std::string::npos; at = strFormat.find('%', at + 1)) {
            // A percent sign must be followed by s. One at the very end of the format fails as
            // well, because the character read there is the terminating null.
            ASSERT_EQ(strFormat[at + 1], 's') << strFormat;
            ++nPlaceholders;
        }
        // SetError takes two arguments, so a third placeholder could not be filled.
        EXPECT_LE(nPlaceholders, 2u) << strFormat;
        // Leaving out the first letter catches both "Password" and "password".
        EXPECT_EQ(strFormat.find("assword"), std::string::npos) << strFormat;
    }
    EXPECT_EQ(FindErrorFormat(-6528999), nullptr);
}

}  // namespace
