#pragma once

// The desktop interfaces (the core's Desktop.h) under the names the Qt
// windows use: QtPlatform.h implements them with Qt, the tests with fakes.

#include "Desktop.h"

using ErrorBox = tovrane::ErrorBox;
using ScreenInfo = tovrane::ScreenInfo;
using UrlOpener = tovrane::UrlOpener;
using FilePrompt = tovrane::FilePrompt;
using FilePromptOptions = tovrane::FilePromptOptions;
using Platform = tovrane::Desktop;
