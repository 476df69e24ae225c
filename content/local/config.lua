-- Installation settings, read at start-up from the working directory.
--   data_directory: folder that holds the packages named by load_order and
--                   the user's "tasmorin_config" folder; empty or unset
--                   means the working directory.
--   refresh_resources: true reloads changed scripts and assets once a second
--                   (the client, unless started with "-prod").
refresh_resources = false
