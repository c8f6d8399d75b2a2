-- The account event that each recorded local event was copied to, or found
-- as, so that a later import knows the event again whichever copy of its
-- task it lies under. Rows recorded before this column hold NULL.
ALTER TABLE imported_events ADD COLUMN target_event_id INTEGER;
