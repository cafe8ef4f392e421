#pragma once
// Generic building blocks that know nothing about the panel.
#include "base/error.h"
#include "base/format.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/stdlog.h"
