// The application's version and build number, as the version line and the single-instance alert
// show them.
#pragma once

#include <QString>

namespace orvane::app {

QString appVersion();
QString appBuild();
// "Version 0.1.0 (Build 1)"; "?" for a missing number.
QString versionText(const QString& version, const QString& build);
// "version 0.1.0 (Build 1) at <folder>": which copy of the program lives in a folder.
QString describeCopy(const QString& version, const QString& build, const QString& folder);

}  // namespace orvane::app
