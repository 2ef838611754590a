// The usage text shown at the top of the API document: how to log in, call,
// filter and page through the API, in Markdown.
#include "docs/documentation.hpp"

namespace apigw::docs {

// Hands out a view of a string literal, which lives as long as the program, so callers may keep it
// without copying. The text is fixed: nothing is filled in here, and placeholders such as `{id}`,
// `<resource>` and `_ID_` reach the reader as they are written. Some statements repeat what
// Description in gen/operations.cpp says for single routes, such as the `Authorization: refresh`
// header and the `callback` query parameter, so a change to either has to be made in both places.
std::string_view UsageText() {
  // The raw literal ends only at a closing parenthesis followed by md and a quote, so quotes,
  // backslashes and brackets in the text need no escaping, and an escape such as \n would show up
  // literally. Line breaks and indentation are part of the result: the four spaces before the
  // Authorization lines make them code blocks in Markdown, and the empty lines separate paragraphs
  // and lists. The text starts right after the opening parenthesis and stops right before the
  // closing one, which keeps blank lines off both ends.
  return R"md(The REST API of the Tolmere Controller: the one place to manage accounts, organisations, domains, QRL files and groups, routing and the fleet of cache agents and traffic routers.

Agents and routers register themselves with the controller when they start; they cannot be created through the API. Once registered, they can be read, tagged, given certificates and removed here.

## Logging in

Log in with `POST /auth/login` and basic authentication: your account name (or e-mail address) and password in the `Authorization: Basic ...` header. Name the organisation you log in to in the JSON body, for example `{"org": "example"}`; the system administrator, who belongs to no organisation, leaves the body out.

The answer holds an access token and a refresh token. Send the access token with every other call:

    Authorization: bearer <access token>

Before the access token expires, get a new pair from `POST /auth/refresh`, sending the refresh token instead:

    Authorization: refresh <refresh token>

The refresh token is accepted on that route only. `POST /auth/logout` ends the session and both tokens with it.

## Logging in through an identity provider

An organisation with an identity provider (see IDPs) logs in through it: the login answer then carries a login URL instead of tokens. Open that URL in a browser; once the provider has confirmed who you are, it sends you back to the organisation's callback, `GET /orgs/{id}/callback`, which completes the login. Pass your own `callback` query parameter to return elsewhere; `_ID_` in it is replaced by the organisation id.

## Creating and changing resources

`POST` creates a resource and `PUT` on `/<resource>/{id}` replaces it: both take the full model of the resource, as listed under Models below. Members marked read-only are filled by the controller and may be left out. A model that refers to another one (a domain in a QRL group, a tag on an agent) only needs that sub-model's `id`; the rest of it is looked up.

## QRL groups and agents

A QRL group is deployed to every agent whose tags match one of the group's tag sets. The group's `agentStates` say, per agent, whether the deployment succeeded, when it was last tried and which error it met.

## A typical flow

1. Create a tag, for example `edge`.
2. Give the agents that should serve the content that tag (`PUT /agents/{id}` with the tag).
3. Create the domain.
4. Upload a QRL file with `POST /files`; every change adds a new file version.
5. Create a QRL group with the QRL file as its main QRL, the domain and the tag set `[["edge"]]`. A file version of `-1` always means the latest version of the file.
6. Deploy the group with `PUT /qrlgroups/{id}/deploy` and follow it with `GET /qrlgroups/{id}/deploystatus`.

## Filtering listings

Listing routes (`GET /<resource>`) take filters as query parameters named after the members of the model. `name=edge` keeps the records whose member equals the value. A suffix on the key compares instead:

- `[gte]`: greater than or equal, for example `createdAt[gte]=2024-01-01T00:00:00Z`
- `[lte]`: less than or equal
- `[gt]`: greater than
- `[lt]`: less than
- `[neq]`: not equal
- `[all]`: every record, whatever the member holds

Several filters together must all hold.

## Pagination

The query key `take` limits a listing: `take=20` returns the first 20 records, `take=20,40` the 20 records after the first 40. The total number of records that match the filters comes back in the `X-Query-Count` header, so that a client can tell how many pages there are.

## Loaded QRLs of read-only agents

An agent whose access level is read-only is not deployed to by the controller: its QRLs are loaded locally. The agent reports what it has loaded, and `GET /agents/{id}` shows it in `loadedQRLs`, with the name, status and state of every QRL.)md";
}

}  // namespace apigw::docs
