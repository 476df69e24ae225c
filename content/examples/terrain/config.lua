-- Where the packages of package.lua are looked for: "" is this folder.
data_directory = ""
-- Reload changed scripts and pictures while the game runs.
refresh_resources = true
