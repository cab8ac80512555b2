#pragma once
// A directory as the user names it in conversation, turned into a path: "D盘下面的数据" is
// D:\数据, "E:/data" is E:\data, "~/数据" is the home folder's 数据. Drive-letter texts keep
// their meaning whatever the platform; every other text comes back as it was given (trimmed,
// quotes removed).
#include <QString>

namespace terrakit {

QString normalizeAgentDirectoryPath(const QString& text);

// Whether a path from normalizeAgentDirectoryPath names a folder by itself: absolute, or a drive
// path. Anything else would be read against the working folder, which the user never meant.
bool isWholeAgentDirectoryPath(const QString& path);

}  // namespace terrakit
