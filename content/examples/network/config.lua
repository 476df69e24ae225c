-- Where the packages of package.lua are looked for: "" is this folder.
data_directory = ""
-- No hot reload for a networked game.
refresh_resources = false
