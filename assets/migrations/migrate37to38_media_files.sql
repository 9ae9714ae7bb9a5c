-- Each received message keeps its own file row, so two rows may name the same server
-- url (a peer who names another's url, or a second copy of a file): the url index no
-- longer refuses a second row. The rows are kept as they are.
DROP INDEX IF EXISTS `index_media_files_url`;
CREATE INDEX `index_media_files_url` ON `media_files` (`url`);
