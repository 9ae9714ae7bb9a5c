-- The status is rewritten for every message a retention pass hides. The two indexes
-- below led with the conversation and held the status, so each hidden message moved an
-- entry of each at a random place: most of a pass's time. No query reads the first one
-- (the conversation's pages and counts use the conversation, receipt-time and id index);
-- the second is made again at open as a partial index of the unread messages only.
DROP INDEX IF EXISTS `index_chat_messages_conversation_uuid_status`;
DROP INDEX IF EXISTS `query_index_chat_messages_conversation_uuid_read_at_status`;
