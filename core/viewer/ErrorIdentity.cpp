/*
 * Names a captured exception by rethrowing it and catching each known type in turn, taking its
 * domain, number and description; a null pointer or an exception of no known type gets the
 * "unknown" identity with code 0.
 */
#include "viewer/ErrorIdentity.h"

#include "reveal/RevealDecodingError.h"
#include "reveal/RevealError.h"
#include "service/LumraError.h"

#include <system_error>

namespace lumra {

ErrorIdentity ErrorIdentity::of(std::exception_ptr error) {
    if (!error) {
        return {"unknown", 0, "An unknown error occurred."};
    }
    try {
        std::rethrow_exception(error);
    } catch (const RevealError& e) {
        return {"lumra.RevealError", static_cast<long>(e.errorCase()), e.errorDescription()};
    } catch (const LumraError& e) {
        return {"lumra.LumraError", static_cast<long>(e.kind()), e.errorDescription()};
    } catch (const RevealDecodingError& e) {
        return {"lumra.RevealDecodingError", 1, e.what()};
    } catch (const std::system_error& e) {
        return {e.code().category().name(), static_cast<long>(e.code().value()), e.what()};
    } catch (const std::exception& e) {
        return {"std.exception", 0, e.what()};
    } catch (...) {
        return {"unknown", 0, "An unknown error occurred."};
    }
}

} // namespace lumra
