-- The packages and folders the Client mounts, in order: the engine's core
-- package (linked or copied here from the folder of the programs), then the
-- game's own folder.
load_order = {"core.orvum.package", "game"}
