#pragma once
// Signing in: the sign-in form's three texts become a stored, active account.
#include <string_view>

#include "api/accounts/records.hpp"
#include "base/error.hpp"

namespace api::accounts {

// Validates and normalises the form, posts the credentials to "<url>/api/login"
// without an "Authorization" header, stores the returned token as the active
// account and returns that account. The error is the text shown in the
// sign-in form.
base::Result<Account> login_to_server(std::string_view username, std::string_view password, std::string_view server_url);

// The server URL as it is stored: trimmed, "https://" when no scheme is
// given, the scheme in lower case, no trailing "/". Fails with the form's text.
base::Result<std::string> normalise_server_url(std::string_view server_url);

}  // namespace api::accounts
