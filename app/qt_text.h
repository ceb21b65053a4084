// Texts between Qt and the core: field texts as the files' bytes, paths as the user reads them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

// Field texts are the files' bytes one to one, so a value left alone is written back as read.
QString TextFromBytes(std::string_view bytes);
std::string BytesFromText(const QString& text);
std::filesystem::path PathFromText(const QString& path);
// A path as the user reads it, with the platform's separators.
QString TextFromPath(const std::filesystem::path& path);
