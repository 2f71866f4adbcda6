#pragma once

#include "search/FromUtf8.h"

#include <QString>

#include <exception>
#include <string>

namespace lumra {

// Puts a failure's own text into the words the user reads (a translation
// table's lookup, say).
using FailureWording = QString (*)(const std::string& text);

// The sentence that tells the user of `failure`: the failure's own text, put
// through `wording`, when it is one of `Speaking` (the errors whose text is
// written for the user); `fallback` for any other failure and for none.
template <class... Speaking>
QString failureSentence(std::exception_ptr failure, const QString& fallback, FailureWording wording = fromUtf8) {
    if (!failure) {
        return fallback;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (((dynamic_cast<const Speaking*>(&error) != nullptr) || ...)) {
            return wording(error.what());
        }
    } catch (...) {
    }
    return fallback;
}

} // namespace lumra
