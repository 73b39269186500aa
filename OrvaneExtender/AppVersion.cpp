/*
 * Turns the version and build number set at compile time into text, with a question mark for an
 * empty value.
 */
#include "OrvaneExtender/AppVersion.hpp"

namespace orvane::app {

namespace {
QString orQuestionMark(const QString& value) {
    return value.isEmpty() ? QStringLiteral("?") : value;
}
}  // namespace

QString appVersion() {
    // QStringLiteral needs the macro to be a string literal.
    return QStringLiteral(ORVANE_VERSION);
}

QString appBuild() {
    return QStringLiteral(ORVANE_BUILD_NUMBER);
}

QString versionText(const QString& version, const QString& build) {
    // With an empty build, "0.1.0" gives "Version 0.1.0 (Build ?)".
    return "Version " + orQuestionMark(version) + " (Build " + orQuestionMark(build) + ")";
}

QString describeCopy(const QString& version, const QString& build, const QString& folder) {
    return "version " + orQuestionMark(version) + " (Build " + orQuestionMark(build) + ") at " + folder;
}

}  // namespace orvane::app
