// The answers that enrollment and tenant linking share: both start with a
// secret and a challenge, and a refusal of either carries an error text.
#pragma once

#include <string>

namespace provision {

struct StartAnswer {
  std::string Secret, Challenge;
};
template <class V>
void jsonMembers(V& v, StartAnswer& a) {
  v.Member("secret", a.Secret);
  v.Member("challenge", a.Challenge);
}

struct ErrorAnswer {
  std::string Error;
};
template <class V>
void jsonMembers(V& v, ErrorAnswer& a) {
  v.Member("error", a.Error);
}

}  // namespace provision
