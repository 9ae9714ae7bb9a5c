#pragma once

#include "local_service.h"

#include <QString>

namespace orvo::localservice {

// A small organisation to work in (world.json, built in): named colleagues with pictures
// who sign in with their e-mail and password, groups, an on-call rota, patients, visits
// and every feature switch on. Tests start the service without it, on an empty directory.
//
// The file holds {"users": [...], "controls": [...]}. Each user {"orvo_id", "email",
// "password", "first_name", "last_name", "profession", "title"?, "mobile_number"?,
// "picture": "#rrggbb"?, "groups": [ids]?}
// becomes (or updates) a seeded account and a directory entry of that id; "picture" draws
// its avatar in that colour. Each control {"method", "path", "body"} is a /__test control
// applied as if it came over HTTPS; a text "today HH:MM" in its body becomes that time of
// today in epoch seconds.
class World {
public:
    // Reads the built-in world; throws std::runtime_error when it is not well formed.
    static World builtIn();
    explicit World(Json document);

    // Before installModules: the accounts, so every module knows them.
    void addUsers(LocalService& service) const;
    // Once the service listens (its origin names the pictures) and the SIP side is wired:
    // the directory entries, then the controls in order; throws on the first refused one.
    void applyControls(LocalService& service) const;

private:
    Json m_document;
};

} // namespace orvo::localservice
